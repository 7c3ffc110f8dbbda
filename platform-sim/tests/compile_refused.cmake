# Compiles one case of a snippet that the compiler must refuse, and refuse because the member it
# calls has a return type that is never deduced (its definition is not in the translation unit).
# A case that compiles, or fails for another reason, fails the test with the compiler's output.
#
# cmake -DCOMPILER=... -DFLAGS=<response file> -DCASE=<macro> -DMEMBER=<name> -DSOURCE=... -P
foreach(var COMPILER FLAGS CASE MEMBER SOURCE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "compile_refused.cmake needs -D${var}=")
  endif()
endforeach()

# The messages in English, whatever the machine's language.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${COMPILER} @${FLAGS} -D${CASE} ${SOURCE}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "${CASE}: compiled, but ${MEMBER} should have no definition here")
endif()

string(REGEX REPLACE "([][().*+?^$|\\\\])" "\\\\\\1" member "${MEMBER}")
# GCC names the member as it is declared, clang by its name alone.
set(gcc "use of [^\n]*::${member}\\([^\n]* before deduction of")
set(clang "function '${member}' with deduced return type cannot be used before it is defined")
if(NOT output MATCHES "${gcc}" AND NOT output MATCHES "${clang}")
  message(FATAL_ERROR "${CASE}: refused, but not for the deduced type of ${MEMBER}:\n${output}")
endif()
