# Calls one of the target helpers of cmake/KtTarget.cmake (KT_FUNCTION) with
# a misspelt keyword: the helper must stop on it before it does anything,
# instead of taking the stray words as values of the keyword before them.
include(${KT_SOURCE}/cmake/KtTarget.cmake)
cmake_language(CALL ${KT_FUNCTION} NAME probe LABEL fuzz DIRS tests/core LIBS Qt6::Core)
