# The width tables in the tree are what the generator writes from the ICU the build links and
# the installed get-east-asian-width:
# run with -DGEN=<qv_cell_widths> -DEAW=<get-east-asian-width folder> -DCPP=<.inc> -DJS=<.js>
# -DOUT=<scratch folder>.
foreach(kind cpp js)
  string(TOUPPER ${kind} var)
  execute_process(COMMAND ${GEN} ${kind} ${EAW} OUTPUT_FILE ${OUT}/cell_widths.${kind} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "qv_cell_widths ${kind} failed: ${rc}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/cell_widths.${kind} ${${var}}
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "${${var}} is out of date: write it again with `qv_cell_widths ${kind}`")
  endif()
endforeach()
