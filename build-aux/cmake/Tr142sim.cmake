# Scenario folders under CTest, one line each:
#
#   tr142sim_add_scenarios(DIR [PREFIX NAME] [OPTIONS OPTION...])
#
# Every DIR/NAME.scn becomes the test PREFIX_NAME (PREFIX defaults to the
# folder's name). The test runs tr142sim on the file and passes when it exits
# with 0, so a scenario's `expect` lines decide. When DIR/NAME.out exists the
# readable trace must equal it (in a cross build DIR/NAME.PROCESSOR.out, when
# that exists), and PREFIX_NAME_json checks that the JSON
# events say the same; DIR/NAME.err, when it exists, must equal what went to
# standard error. A scenario may say, in comment lines of its own:
#   # options: --strict          tr142sim options for this file
#   # exit: 1                    the exit status it must end with
# Under a cross build tr142sim runs through the emulator.
set(TR142SIM_COMPARE ${CMAKE_CURRENT_LIST_DIR}/tr142sim-compare.cmake CACHE INTERNAL "")

function(tr142sim_add_scenarios dir)
  cmake_parse_arguments(ARG "" "PREFIX" "OPTIONS" ${ARGN})
  if(NOT TARGET tr142sim)
    return()
  endif()
  get_filename_component(dir "${dir}" ABSOLUTE)
  if(NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR "tr142sim_add_scenarios: no folder ${dir}")
  endif()
  if(NOT ARG_PREFIX)
    get_filename_component(ARG_PREFIX "${dir}" NAME)
  endif()
  # The emulator may be a list (program and options); pass it as one word.
  string(REPLACE ";" "|" emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  set(json_check)
  find_package(Python3 COMPONENTS Interpreter QUIET)
  if(Python3_Interpreter_FOUND)
    set(json_check -DPYTHON=${Python3_EXECUTABLE} -DCHECKER=${CMAKE_SOURCE_DIR}/tests/scenario-checks/json_matches_text.py)
  endif()
  file(GLOB scenarios CONFIGURE_DEPENDS "${dir}/*.scn")
  foreach(scn ${scenarios})
    get_filename_component(name "${scn}" NAME_WE)
    set(options ${ARG_OPTIONS})
    set(exit_code 0)
    file(STRINGS "${scn}" header REGEX "^# (run: tr142sim|exit status:)")
    foreach(line ${header})
      if(line MATCHES "^# run: tr142sim (.*)$")
        separate_arguments(more UNIX_COMMAND "${CMAKE_MATCH_1}")
        list(APPEND options ${more})
      elseif(line MATCHES "^# exit status: ([0-9]+)")
        set(exit_code ${CMAKE_MATCH_1})
      endif()
    endforeach()
    string(REPLACE ";" "|" options "${options}")
    set(golden)
    # Where the target's kernel answers differently (its error numbers), the
    # trace differs too: NAME.PROCESSOR.out, when it exists, is the expected
    # trace of that processor.
    set(expected "${dir}/${name}.out")
    if(CMAKE_CROSSCOMPILING AND EXISTS "${dir}/${name}.${CMAKE_SYSTEM_PROCESSOR}.out")
      set(expected "${dir}/${name}.${CMAKE_SYSTEM_PROCESSOR}.out")
    endif()
    if(EXISTS "${expected}")
      set(golden -DEXPECTED=${expected} -DACTUAL=${CMAKE_CURRENT_BINARY_DIR}/${ARG_PREFIX}_${name}.actual)
    endif()
    if(EXISTS "${dir}/${name}.err")
      list(APPEND golden -DEXPECTED_ERR=${dir}/${name}.err)
    endif()
    add_test(NAME ${ARG_PREFIX}_${name}
             COMMAND ${CMAKE_COMMAND} -DSIM=$<TARGET_FILE:tr142sim> "-DEMULATOR=${emulator}" -DSCENARIO=${scn}
                     "-DOPTIONS=${options}" -DEXIT_CODE=${exit_code} ${golden} -P ${TR142SIM_COMPARE})
    if(EXISTS "${dir}/${name}.out")
      add_test(NAME ${ARG_PREFIX}_${name}_json
               COMMAND ${CMAKE_COMMAND} -DSIM=$<TARGET_FILE:tr142sim> "-DEMULATOR=${emulator}" -DSCENARIO=${scn}
                       "-DOPTIONS=${options}" -DEXIT_CODE=${exit_code} -DJSON=ON ${json_check}
                       -DEXPECTED=${dir}/${name}.out -DACTUAL=${CMAKE_CURRENT_BINARY_DIR}/${ARG_PREFIX}_${name}.json
                       -P ${TR142SIM_COMPARE})
    endif()
  endforeach()
endfunction()
