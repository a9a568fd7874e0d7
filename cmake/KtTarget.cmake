include(GenerateExportHeader)

# kt_library(NAME <target> TYPE SHARED|STATIC|MODULE DIRS <dir>... [LIBS <lib>...]
#            [PRIVATE_LIBS <lib>...])
# LIBS are linked publicly (their headers are part of this target's),
# PRIVATE_LIBS only into this target. Any other argument is an error.
# Sources are every *.cpp, *.h and *.qrc directly in the listed folders, so a new
# file needs no edit here. Headers are included by their path from the
# project root ("platform/core/Variant.h"). The export header is
# <build>/exports/<target>_export.h.
function(kt_library)
  cmake_parse_arguments(KT "" "NAME;TYPE" "DIRS;LIBS;PRIVATE_LIBS" ${ARGN})
  if(KT_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kt_library(${KT_NAME}): unknown arguments: ${KT_UNPARSED_ARGUMENTS}")
  endif()
  set(srcs)
  foreach(d IN LISTS KT_DIRS)
    file(GLOB s CONFIGURE_DEPENDS
      ${PROJECT_SOURCE_DIR}/${d}/*.cpp ${PROJECT_SOURCE_DIR}/${d}/*.h ${PROJECT_SOURCE_DIR}/${d}/*.qrc)
    list(APPEND srcs ${s})
  endforeach()
  if(NOT srcs)
    # A layer that has no code yet still links, so dependents configure.
    set(stub ${CMAKE_BINARY_DIR}/stubs/${KT_NAME}_empty.cpp)
    file(WRITE ${stub} "// no sources yet\n")
    set(srcs ${stub})
  endif()
  add_library(${KT_NAME} ${KT_TYPE} ${srcs})
  string(TOUPPER ${KT_NAME} upper)
  generate_export_header(${KT_NAME}
    BASE_NAME ${KT_NAME}
    EXPORT_MACRO_NAME ${upper}_EXPORT
    EXPORT_FILE_NAME ${CMAKE_BINARY_DIR}/exports/${KT_NAME}_export.h)
  if(KT_TYPE STREQUAL "STATIC")
    target_compile_definitions(${KT_NAME} PUBLIC ${upper}_STATIC_DEFINE)
  endif()
  target_include_directories(${KT_NAME} PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/exports)
  target_link_libraries(${KT_NAME} PUBLIC ${KT_LIBS})
  if(KT_PRIVATE_LIBS)
    target_link_libraries(${KT_NAME} PRIVATE ${KT_PRIVATE_LIBS})
  endif()
endfunction()

# kt_test(NAME <target> DIRS <dir>... LIBS <lib>... [LABELS ...])
# One GoogleTest executable per component; cases are registered with CTest
# one by one so that ctest -j runs them in parallel. Any other argument is an
# error.
function(kt_test)
  cmake_parse_arguments(KT "" "NAME" "DIRS;LIBS;LABELS" ${ARGN})
  if(KT_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kt_test(${KT_NAME}): unknown arguments: ${KT_UNPARSED_ARGUMENTS}")
  endif()
  set(srcs)
  foreach(d IN LISTS KT_DIRS)
    file(GLOB s CONFIGURE_DEPENDS
      ${PROJECT_SOURCE_DIR}/${d}/*.cpp ${PROJECT_SOURCE_DIR}/${d}/*.h ${PROJECT_SOURCE_DIR}/${d}/*.qrc)
    list(APPEND srcs ${s})
  endforeach()
  list(GET KT_DIRS 0 first)
  file(GLOB own CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${first}/*.cpp)
  if(NOT own)
    return()  # the component has no tests yet
  endif()
  add_executable(${KT_NAME} ${srcs})
  target_link_libraries(${KT_NAME} PRIVATE ${KT_LIBS} GTest::gtest GTest::gmock)
  target_compile_definitions(${KT_NAME} PRIVATE
    KT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KT_BINARY_DIR="${CMAKE_BINARY_DIR}"
    KT_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
  gtest_discover_tests(${KT_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS "${KT_LABELS}")
endfunction()
