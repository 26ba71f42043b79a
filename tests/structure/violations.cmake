# The end of a structure check: fails listing every violation under `title`, or reports `passed`.
function(tarnwick_report_violations title passed)
  if(ARGN)
    list(JOIN ARGN "\n  " text)
    message(FATAL_ERROR "${title}:\n  ${text}")
  endif()
  message(STATUS "${passed}")
endfunction()
