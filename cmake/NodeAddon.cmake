# Node-API addons and node:test suites.
#
# orv_add_node_addon(<name> SOURCES ...) builds <name>.node against the installed Node headers,
# Node-API version 8, into ${ORV_ADDON_DIR}. The symbols of the Node-API runtime stay undefined
# and are bound by the process that loads the addon.
#
# orv_add_node_test(<name> FILES ...) registers one CTest test that runs `node --test` on the
# files, with ORV_ADDON_DIR and ORV_BIN_DIR in its environment.

find_program(NODE_EXECUTABLE node REQUIRED)
find_path(NODE_API_INCLUDE_DIR node_api.h PATHS /usr/include/node /usr/local/include/node REQUIRED)

set(ORV_ADDON_DIR "${CMAKE_BINARY_DIR}/addons")
set(ORV_BIN_DIR "${CMAKE_BINARY_DIR}/bin")
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${ORV_BIN_DIR}")
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/lib")

function(orv_add_node_addon name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".node"
    LIBRARY_OUTPUT_DIRECTORY "${ORV_ADDON_DIR}"
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden)
  target_include_directories(${name} SYSTEM PRIVATE "${NODE_API_INCLUDE_DIR}")
  target_compile_definitions(${name} PRIVATE NAPI_VERSION=8 BUILDING_NODE_EXTENSION)
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
endfunction()

function(orv_add_node_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "FILES;DEPENDS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME node.${name}
    COMMAND ${NODE_EXECUTABLE} --test --test-reporter=spec ${ARG_FILES}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(node.${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "ORV_ADDON_DIR=${ORV_ADDON_DIR};ORV_BIN_DIR=${ORV_BIN_DIR};${ORV_SANITIZER_PRELOAD}")
endfunction()
