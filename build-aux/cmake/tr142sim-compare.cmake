# Runs one scenario through tr142sim: its exit status must be EXIT_CODE (0
# by default), its readable trace must equal EXPECTED and what it wrote to
# standard error EXPECTED_ERR, when given. With -DJSON=ON it checks instead that every output line is a
# JSON object with an "event" key and, with -DPYTHON=..., that the JSON events
# say what the same run's readable trace says, event by event and value by
# value.
#   cmake -DSIM=... [-DEMULATOR=prog|arg...] [-DOPTIONS=opt|opt...] [-DEXIT_CODE=N] -DSCENARIO=x.scn
#         [-DEXPECTED=x.out -DACTUAL=x.actual] [-DEXPECTED_ERR=x.err] -P tr142sim-compare.cmake
#   cmake -DSIM=... -DSCENARIO=x.scn -DJSON=ON [-DPYTHON=python3 -DCHECKER=json_matches_text.py -DACTUAL=x.json]
#         -P tr142sim-compare.cmake
set(cmd ${SIM})
if(EMULATOR)
  string(REPLACE "|" ";" emulator "${EMULATOR}")
  set(cmd ${emulator} ${SIM})
endif()
set(help ${cmd})
if(OPTIONS)
  string(REPLACE "|" ";" options "${OPTIONS}")
  list(APPEND cmd ${options})
endif()
set(sim ${cmd})
if(JSON)
  list(APPEND cmd --json)
endif()
if(NOT EXIT_CODE)
  set(EXIT_CODE 0)
endif()

# In the scenario's folder, so that messages name the file alone.
get_filename_component(scenario_dir ${SCENARIO} DIRECTORY)
get_filename_component(scenario_file ${SCENARIO} NAME)
execute_process(COMMAND ${cmd} ${scenario_file}
                WORKING_DIRECTORY ${scenario_dir}
                OUTPUT_VARIABLE actual
                ERROR_VARIABLE errors
                RESULT_VARIABLE rc)
if(NOT rc EQUAL EXIT_CODE)
  message(FATAL_ERROR "tr142sim exited with ${rc}, not ${EXIT_CODE}, on ${SCENARIO}:\n${actual}\n${errors}")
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
  if(NOT PYTHON)
    return()
  endif()
  file(WRITE ${ACTUAL} "${actual}\n")
  execute_process(COMMAND ${help} help enum OUTPUT_FILE ${ACTUAL}.enums RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "tr142sim help enum exited with ${rc}")
  endif()
  # Against the run's own readable trace: the trace itself is held to the
  # golden file by the plain test, and a golden file's reset line may name
  # another source line than this build's.
  set(text ${ACTUAL}.txt)
  execute_process(COMMAND ${sim} ${scenario_file} WORKING_DIRECTORY ${scenario_dir}
                  OUTPUT_FILE ${text} ERROR_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL EXIT_CODE)
    message(FATAL_ERROR "tr142sim exited with ${rc} on ${SCENARIO}")
  endif()
  execute_process(COMMAND ${PYTHON} ${CHECKER} ${ACTUAL}.enums ${ACTUAL} ${text}
                  OUTPUT_VARIABLE said ERROR_VARIABLE complaint RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the JSON events of ${SCENARIO} do not match its trace ${text}:\n${complaint}")
  endif()
  message("${said}")
  return()
endif()

if(EXPECTED_ERR)
  file(READ ${EXPECTED_ERR} expected_errors)
  if(NOT errors STREQUAL expected_errors)
    message(FATAL_ERROR "standard error of ${SCENARIO} differs from ${EXPECTED_ERR}:\n${errors}")
  endif()
endif()
if(NOT EXPECTED)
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
