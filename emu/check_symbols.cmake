# SPDX-License-Identifier: GPL-2.0-only
# Fails when the mcu_emu library refers to any symbol but memcpy/memset.
execute_process(COMMAND ${NM} -u ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "U [^\n]+" refs "${out}")
foreach(ref IN LISTS refs)
  string(REGEX REPLACE "^U +" "" sym "${ref}")
  if(NOT sym MATCHES "^(memcpy|memset)$")
    message(FATAL_ERROR "mcu_emu needs ${sym}, which a kernel does not provide")
  endif()
endforeach()
