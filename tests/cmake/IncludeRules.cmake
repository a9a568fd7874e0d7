# Checks that every product source includes only from its own folder and the
# folders below it (the table in docs/architecture.md), and that the ground
# floor of platform/data includes nothing of the layer above it. Run with
# -DKT_SOURCE=<project root>; prints each breach and fails when there is one.

cmake_minimum_required(VERSION 3.20)
set(below_platform_core "")
set(below_platform_data "platform/core")
set(below_platform_vcl "platform/core")
set(below_platform_grid "platform/core;platform/data;platform/vcl")
set(platform "platform/core;platform/data;platform/vcl;platform/grid")
set(below_libraries_ktLib "${platform}")
set(below_libraries_ktbeLib "${platform};libraries/ktLib;server/engine")
set(libraries "${platform};libraries/ktLib;libraries/ktbeLib")
set(below_shell "${libraries}")
set(below_dialogs "${libraries};shell")
set(below_listframe "${libraries};shell;dialogs")
set(below_xsskm "${libraries};shell;dialogs;listframe")
set(below_host_app "${libraries};shell")
set(below_host_ktCommon "${libraries};shell")
set(below_host_ktSkin "${libraries};shell")
set(below_server_engine "platform/core;platform/data")
set(below_server_http "platform/core;platform/data;server/engine")
set(below_server_admin "platform/core;platform/data;server/engine;server/http")
set(below_tools "platform/core;platform/data;server/engine;server/http")

# The headers platform/data is built on, and what they must not reach.
set(ground_floor FieldTypes.h RowStore.h RecordsetFilter.h LocateIndex.h RowsetFormat.h TextCollation.h Utf8.h)
set(above_ground Recordset.h RecordsetInternal.h TADODataSet.h TDataSource.h RowsetXml.h RowsetWriter.h)

set(breaches 0)
file(GLOB_RECURSE sources RELATIVE ${KT_SOURCE}
  ${KT_SOURCE}/platform/*.h ${KT_SOURCE}/platform/*.cpp ${KT_SOURCE}/libraries/*.h ${KT_SOURCE}/libraries/*.cpp
  ${KT_SOURCE}/shell/*.h ${KT_SOURCE}/shell/*.cpp ${KT_SOURCE}/dialogs/*.h ${KT_SOURCE}/dialogs/*.cpp
  ${KT_SOURCE}/listframe/*.h ${KT_SOURCE}/listframe/*.cpp ${KT_SOURCE}/xsskm/*.h ${KT_SOURCE}/xsskm/*.cpp
  ${KT_SOURCE}/host/*.h ${KT_SOURCE}/host/*.cpp ${KT_SOURCE}/server/*.h ${KT_SOURCE}/server/*.cpp
  ${KT_SOURCE}/tools/*.h ${KT_SOURCE}/tools/*.cpp)
foreach(src IN LISTS sources)
  string(REGEX MATCH "^(platform/[^/]+|libraries/[^/]+|host/[^/]+|server/[^/]+|[^/]+)" folder "${src}")
  string(REPLACE "/" "_" key "${folder}")
  if(NOT DEFINED below_${key})
    message("${src}: folder ${folder} is not in the table")
    math(EXPR breaches "${breaches} + 1")
    continue()
  endif()
  file(STRINGS ${KT_SOURCE}/${src} includes REGEX "^#include \"[^\"]+/[^\"]+\"")
  get_filename_component(name ${src} NAME)
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" inc "${line}")
    string(REGEX MATCH "^(platform/[^/]+|libraries/[^/]+|host/[^/]+|server/[^/]+|[^/]+)" target "${inc}")
    if(NOT target STREQUAL folder AND NOT target IN_LIST below_${key})
      message("${src}: includes ${inc}, above ${folder}")
      math(EXPR breaches "${breaches} + 1")
    endif()
    if(folder STREQUAL "platform/data" AND name IN_LIST ground_floor)
      get_filename_component(incName ${inc} NAME)
      if(target STREQUAL "platform/data" AND incName IN_LIST above_ground)
        message("${src}: includes ${inc}, which is built on it")
        math(EXPR breaches "${breaches} + 1")
      endif()
    endif()
  endforeach()
endforeach()
if(breaches GREATER 0)
  message(FATAL_ERROR "${breaches} include(s) against the layers")
endif()
list(LENGTH sources n)
message("${n} sources keep to the layers")
