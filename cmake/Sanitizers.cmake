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
# The tsan test preset sets TSAN_OPTIONS=ignore_noninstrumented_modules=1: node, V8 and the system
# libraries are not instrumented, and V8 orders its threads with atomics that ThreadSanitizer does
# not see, so the memory their calls into the runtime (free, memmove, mutex teardown) touch would
# be reported as races of node's own. Their synchronisation still counts, and every access of
# our instrumented code is checked.

set(ORV_SANITIZE OFF CACHE STRING "Sanitizers: OFF, ON (address and undefined) or thread")
set_property(CACHE ORV_SANITIZE PROPERTY STRINGS OFF ON thread)

set(ORV_SANITIZER_PRELOAD "")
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
  set(ORV_SANITIZER_PRELOAD "LD_PRELOAD=${asan_lib}:${ubsan_lib};ASAN_OPTIONS=detect_leaks=0")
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
