# Sanitizer builds and the tests that run under ThreadSanitizer.
#
# ORV_SANITIZE: OFF, ON (AddressSanitizer and UndefinedBehaviorSanitizer) or thread
# (ThreadSanitizer). ORV_SANITIZER_PRELOAD is what a test that runs our code inside node (which is
# not instrumented) must put in its environment: the sanitizer runtime has to be loaded first.
#
# orv_concurrent_tests(TESTS <tests>... NEEDS <targets>...) labels tests that exercise threads
# `concurrent` and adds the targets they run to `concurrent_tests`, which is all that the
# ThreadSanitizer build builds (scripts/test.sh). Tests that gtest_discover_tests names at build
# time take the label through its PROPERTIES and list only their NEEDS here.
#
# Under AddressSanitizer every process that a test starts checks for leaks when it exits: the
# test programs, the programs they start and those that these start in turn (they all inherit the
# environment), and node with our addons. One suppression list (cmake/lsan.supp.in) holds what
# nothing of ours can free. ctest puts it into its own environment when it reads the tests, so
# it reaches every test however it is registered, and an LSAN_OPTIONS of the caller's still
# comes last and wins. A leak ends the process with 23, a code none of our programs uses, so a
# test that expects a failure's exit code (1) still sees the leak. ORV_LEAK_CHECKS tells whether
# the build checks for leaks.
#
# intercept_tls_get_addr=0: the runtime of this compiler (GCC up to 13, LLVM up to 16) takes a
# thread's dynamic TLS block (what an addon's thread_local lives in) that happens to start 16
# bytes into a page for one with the header glibc dropped in 2.25, reads the two words before it
# as the block's start and size, and the leak check's scan then faults on that range ("Tracer
# caught signal 11") at the exit of a process that had passed. Without the interception the
# blocks are still found, as the heap blocks they are, through the thread's DTV.
#
# The tsan test preset sets TSAN_OPTIONS=ignore_noninstrumented_modules=1: node, V8 and the system
# libraries are not instrumented, and V8 orders its threads with atomics that ThreadSanitizer does
# not see, so the memory their calls into the runtime (free, memmove, mutex teardown) touch would
# be reported as races of node's own. Their synchronisation still counts, and every access of
# our instrumented code is checked.

set(ORV_SANITIZE OFF CACHE STRING "Sanitizers: OFF, ON (address and undefined) or thread")
set_property(CACHE ORV_SANITIZE PROPERTY STRINGS OFF ON thread)

function(orv_leak_checks)
  find_program(NODE_EXECUTABLE node REQUIRED)
  # The module name that LeakSanitizer sees is the executable's resolved path.
  file(REAL_PATH "${NODE_EXECUTABLE}" ORV_NODE_MODULE)
  set(suppressions "${CMAKE_BINARY_DIR}/lsan.supp")
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/lsan.supp.in" "${suppressions}" @ONLY)
  set(options "detect_leaks=1:exitcode=23:intercept_tls_get_addr=0:print_suppressions=0:suppressions=${suppressions}")
  file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/leak_checks.cmake" CONTENT [[
if(DEFINED ENV{LSAN_OPTIONS})
  set(ENV{LSAN_OPTIONS} "@options@:$ENV{LSAN_OPTIONS}")
else()
  set(ENV{LSAN_OPTIONS} "@options@")
endif()
]] @ONLY)
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY TEST_INCLUDE_FILES
    "${CMAKE_BINARY_DIR}/leak_checks.cmake")
endfunction()

set(ORV_SANITIZER_PRELOAD "")
set(ORV_LEAK_CHECKS OFF)
if(ORV_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libtsan.so
    OUTPUT_VARIABLE tsan_lib OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(ORV_SANITIZER_PRELOAD "LD_PRELOAD=${tsan_lib}")
elseif(ORV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
    OUTPUT_VARIABLE asan_lib OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
    OUTPUT_VARIABLE ubsan_lib OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(ORV_SANITIZER_PRELOAD "LD_PRELOAD=${asan_lib}:${ubsan_lib}")
  set(ORV_LEAK_CHECKS ON)
  orv_leak_checks()
endif()

add_custom_target(concurrent_tests)

function(orv_concurrent_tests)
  cmake_parse_arguments(ARG "" "" "TESTS;NEEDS" ${ARGN})
  if(ARG_TESTS)
    set_tests_properties(${ARG_TESTS} PROPERTIES LABELS concurrent)
  endif()
  if(ARG_NEEDS)
    add_dependencies(concurrent_tests ${ARG_NEEDS})
  endif()
endfunction()
