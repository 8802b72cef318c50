# Fails when an object in LIBRARY carries a run-time static initialiser (run with cmake -P).
execute_process(COMMAND ${NM} -A ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}: ${err}")
endif()
string(REGEX MATCHALL "[^\n]*_GLOBAL__sub_I[^\n]*" found "${symbols}")
if(found)
  list(JOIN found "\n  " lines)
  message(FATAL_ERROR "run-time static initialisers in firmware objects (make these constant):\n  ${lines}")
endif()
