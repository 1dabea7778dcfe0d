# Fails unless ELF holds exactly one loadable segment, at 0x80060000, and is
# entered at its first byte: what the board's firmware expects of a boot file.
#   cmake -DREADELF=... -DELF=... -P check_single_segment.cmake
execute_process(COMMAND ${READELF} -hlW ${ELF}
  OUTPUT_VARIABLE headers RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${ELF}: readelf failed")
endif()
string(REGEX MATCHALL "\n  LOAD [^\n]*" loads "${headers}")
list(LENGTH loads load_count)
if(NOT load_count EQUAL 1)
  message(FATAL_ERROR "${ELF}: ${load_count} loadable segments, expected exactly 1")
endif()
if(NOT loads MATCHES "^\n  LOAD +0x[0-9a-f]+ 0x80060000 ")
  message(FATAL_ERROR "${ELF}: the loadable segment is not at 0x80060000:${loads}")
endif()
if(NOT headers MATCHES "Entry point address: +0x80060000\n")
  message(FATAL_ERROR "${ELF}: entry point is not 0x80060000")
endif()
