# A call of FormatString whose arguments do not fit the table text must fail
# to compile, naming the mismatch; a call that fits must compile.
foreach(case good bad)
  execute_process(
    COMMAND ${COMPILER} -std=c++20 -fsyntax-only -I${SOURCE_DIR}/src
            ${SOURCE_DIR}/tests/core/format_checks/${case}.cpp
    RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_QUIET)
  set(${case}_result ${result})
  set(${case}_errors "${errors}")
endforeach()
if(NOT good_result EQUAL 0)
  message(FATAL_ERROR "a fitting FormatString call did not compile:\n${good_errors}")
endif()
if(bad_result EQUAL 0)
  message(FATAL_ERROR "a FormatString call with swapped arguments compiled")
endif()
if(NOT bad_errors MATCHES "FormatArgumentsDoNotMatchTheTableText")
  message(FATAL_ERROR "the swapped arguments failed for another reason:\n${bad_errors}")
endif()
