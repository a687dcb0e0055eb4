# Fails when one of the x86_64 stub's string functions uses the stack beyond
# its return address: they have no function table entry, which the x86_64
# rules allow only to leaf functions that touch neither the stack nor a
# register the callee must keep. Run with -DDIR=<the object library's folder>.
file(GLOB_RECURSE reports ${DIR}/*.su)
if(NOT reports)
  message(FATAL_ERROR "no stack usage reports (-fstack-usage) under ${DIR}")
endif()
set(offences "")
foreach(report ${reports})
  file(STRINGS ${report} lines)
  foreach(line ${lines})
    # file:line:column:function<TAB>bytes<TAB>kind
    string(REGEX MATCH "([^:\t]+)\t([0-9]+)\t(.*)$" found "${line}")
    if(NOT found)
      message(FATAL_ERROR "unreadable stack usage line in ${report}: ${line}")
    endif()
    if(CMAKE_MATCH_2 GREATER 8 OR NOT CMAKE_MATCH_3 STREQUAL "static")
      list(APPEND offences "${CMAKE_MATCH_1}: ${CMAKE_MATCH_2} bytes (${CMAKE_MATCH_3})")
    endif()
  endforeach()
endforeach()
if(offences)
  list(JOIN offences "\n  " text)
  message(FATAL_ERROR "the stub's string functions must keep off the stack:\n  ${text}")
endif()
