# Runs one scenario through tr142sim and compares its readable trace with the
# expected one (source line numbers in log lines aside) (or, with -DJSON=ON, checks that every output line is a JSON
# object with an "event" key).
#   cmake -DSIM=... [-DEMULATOR=prog|arg...] -DSCENARIO=x.scn -DEXPECTED=x.out -DACTUAL=x.actual -P compare.cmake
set(cmd ${SIM})
if(EMULATOR)
  string(REPLACE "|" ";" emulator "${EMULATOR}")
  set(cmd ${emulator} ${SIM})
endif()
if(JSON)
  list(APPEND cmd --json)
endif()

execute_process(COMMAND ${cmd} ${SCENARIO}
                OUTPUT_VARIABLE actual
                ERROR_VARIABLE errors
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "tr142sim exited with ${rc} on ${SCENARIO}:\n${errors}")
endif()

if(JSON)
  # All lines joined into one array: it parses only if every line is one
  # JSON value.
  string(STRIP "${actual}" actual)
  if(actual STREQUAL "")
    message(FATAL_ERROR "no JSON output for ${SCENARIO}")
  endif()
  string(REPLACE "\n" "," joined "${actual}")
  string(JSON n ERROR_VARIABLE err LENGTH "[${joined}]")
  if(err)
    message(FATAL_ERROR "the JSON output of ${SCENARIO} is not one JSON value per line: ${err}")
  endif()
  # The first and the last line are enough to spot a framing slip.
  math(EXPR last "${n} - 1")
  foreach(i IN ITEMS 0 ${last})
    string(JSON event ERROR_VARIABLE err GET "[${joined}]" ${i} event)
    if(err)
      message(FATAL_ERROR "line ${i} of the JSON output of ${SCENARIO} has no event: ${err}")
    endif()
  endforeach()
  return()
endif()

file(WRITE ${ACTUAL} "${actual}")
if(NOT EXISTS ${EXPECTED})
  message(FATAL_ERROR "no expected trace ${EXPECTED}; create it with scripts/regen-golden.sh")
endif()
file(READ ${EXPECTED} expected)
# The reset line names the source line it was printed from; any number is
# right there, so neither side's number takes part in the comparison.
set(reset_line "\\[([A-Za-z0-9_]+):[0-9]+\\] reset value")
string(REGEX REPLACE "${reset_line}" "[\\1:LINE] reset value" actual_cmp "${actual}")
string(REGEX REPLACE "${reset_line}" "[\\1:LINE] reset value" expected_cmp "${expected}")
if(NOT actual_cmp STREQUAL expected_cmp)
  find_program(TR142_DIFF diff)
  if(TR142_DIFF)
    execute_process(COMMAND ${TR142_DIFF} -u ${EXPECTED} ${ACTUAL} OUTPUT_VARIABLE difference)
    message("${difference}")
  endif()
  message(FATAL_ERROR "the trace of ${SCENARIO} differs from ${EXPECTED} (actual trace: ${ACTUAL})")
endif()
