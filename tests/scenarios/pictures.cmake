# Draws a small run with tr142sim: its bindings through Graphviz (show
# bindings --svg) and the run as a sequence chart through mscgen (--msc), and
# checks that both pictures came out as SVG.
#   cmake -DSIM=... -DDIR=... -P pictures.cmake
file(MAKE_DIRECTORY ${DIR})
file(REMOVE ${DIR}/bindings.svg ${DIR}/bindings.dot ${DIR}/from-dot.svg ${DIR}/run.msc ${DIR}/run.svg)
file(WRITE ${DIR}/pictures.scn
"load
agent register
proc write wan_info \"10 1 10 0 0 0 0 0\"
omci veip-set connectionId=1 direction=OMCI_RULE_DIR_BOTH flowId=101 usFilterRule.filterMask=OMCI_DM_FILTER_INNER_VID_BIT usFilterRule.innerTagVid=10
omci veip-set connectionId=1 direction=OMCI_RULE_DIR_BOTH flowId=101 usFilterRule.filterMask=OMCI_DM_FILTER_INNER_VID_BIT usFilterRule.innerTagVid=100
agent close
proc write wan_info \"10 0 0 0 0 0 0 0\"
show bindings --svg ${DIR}/bindings.svg
show bindings --dot ${DIR}/bindings.dot
unload
")
execute_process(COMMAND ${SIM} --msc ${DIR}/run.msc ${DIR}/pictures.scn
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "tr142sim exited with ${rc}:\n${err}")
endif()
if(NOT out MATCHES "bindings drawn into ${DIR}/bindings.svg")
  message(FATAL_ERROR "the bindings were not drawn:\n${out}")
endif()
if(NOT out MATCHES "bindings written into ${DIR}/bindings.dot as a Graphviz graph")
  message(FATAL_ERROR "the bindings were not written as a graph:\n${out}")
endif()
# The graph file is one that dot reads as it is.
execute_process(COMMAND dot -Tsvg -o ${DIR}/from-dot.svg ${DIR}/bindings.dot RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dot could not read ${DIR}/bindings.dot:\n${err}")
endif()
foreach(f bindings.svg from-dot.svg run.svg)
  if(NOT EXISTS ${DIR}/${f})
    message(FATAL_ERROR "no ${DIR}/${f}\n${err}")
  endif()
  file(READ ${DIR}/${f} svg)
  if(NOT svg MATCHES "<svg")
    message(FATAL_ERROR "${DIR}/${f} is not an SVG picture")
  endif()
endforeach()
file(READ ${DIR}/run.msc chart)
if(NOT chart MATCHES "mod -x agent \\[label=\"FLOW_ID delete")
  message(FATAL_ERROR "the chart lacks the lost FLOW_ID delete:\n${chart}")
endif()
