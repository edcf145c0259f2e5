# flashlink.dll exports exactly the API: CFlashlink's members, SetCallBackReceiveMsg and the
# C functions, by these names, nothing else, and is a DLL of the build's own kind; the C
# functions are the ones flashlink_c.h declares (each line that starts with FLASHLINK_API),
# and flashlink.def, which the DLL is linked with and from which a Visual C++ program makes
# its import library, lists exactly them.
#   cmake -DOBJDUMP=... -DDLL=flashlink.dll -DPE=PE32|PE32+ -DHEADER=flashlink_c.h
#         -DDEF=flashlink.def -P check_dll_exports.cmake
# The names are the same on x86-64 and i686: mingw-w64 strips the i686 leading underscore
# from exported names, the C functions are cdecl (no @N of stdcall), and CFlashlink's
# members are thiscall, which the Itanium mangling does not spell. A decorated name
# ("Connect@4", "_FlashlinkLastFailure") would be another name for the clients' linker and
# loader, so it fails here as any other extra export.
# A script run with -P has no project's policies: if(... IN_LIST ...) needs CMP0057.
cmake_policy(SET CMP0057 NEW)
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()
# PE32 for 32-bit x86, PE32+ for x86-64: a 32-bit program loads only the first.
string(REGEX MATCH "\nMagic[ \t]+[0-9a-fA-F]+[ \t]+\\(([A-Z0-9+]+)\\)" magic "${table}")
if(NOT CMAKE_MATCH_1 STREQUAL PE)
  message(FATAL_ERROR "${DLL} is ${CMAKE_MATCH_1}, not ${PE}")
endif()
string(FIND "${table}" "[Ordinal/Name Pointer] Table" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${DLL} has no export table")
endif()
string(SUBSTRING "${table}" ${start} -1 table)
# The table ends at the first empty line.
string(FIND "${table}" "\n\n" end)
if(NOT end EQUAL -1)
  string(SUBSTRING "${table}" 0 ${end} table)
endif()
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${table}")
# The C functions, as flashlink_c.h declares them: the name before the "(" of each line that
# starts with FLASHLINK_API.
file(STRINGS ${HEADER} declarations REGEX "^FLASHLINK_API ")
set(c_names "")
foreach(declaration IN LISTS declarations)
  if(NOT declaration MATCHES "([A-Za-z_][A-Za-z0-9_]*)\\(")
    message(FATAL_ERROR "${HEADER}: no function name in: ${declaration}")
  endif()
  list(APPEND c_names ${CMAKE_MATCH_1})
endforeach()
list(LENGTH c_names c_count)
if(c_count LESS 20)
  message(FATAL_ERROR "${HEADER} declares only ${c_count} functions: ${c_names}")
endif()
# flashlink.def's EXPORTS: one name a line, up to a comment (";") or the end of the file.
file(STRINGS ${DEF} def_lines)
set(def_names "")
set(in_exports FALSE)
foreach(line IN LISTS def_lines)
  string(REGEX REPLACE ";.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  elseif(line STREQUAL "EXPORTS")
    set(in_exports TRUE)
  elseif(in_exports)
    if(NOT line MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      message(FATAL_ERROR "${DEF}: not a plain C name in EXPORTS: ${line}")
    endif()
    list(APPEND def_names ${line})
  endif()
endforeach()
set(header_sorted ${c_names})
set(def_sorted ${def_names})
list(SORT header_sorted)
list(SORT def_sorted)
if(NOT header_sorted STREQUAL def_sorted)
  message(FATAL_ERROR "${DEF} exports ${def_sorted}\nbut ${HEADER} declares ${header_sorted}")
endif()
# CFlashlink's members and SetCallBackReceiveMsg (Flashlink.h) as the compiler names them. GCC
# emits both the complete and the base object's constructor and destructor (C1/C2, D1/D2); the
# defaulted copy constructor is inline and not exported.
set(api
  ${c_names}
  _Z21SetCallBackReceiveMsgPFvPciE
  _ZN10CFlashlinkC1Ev
  _ZN10CFlashlinkC2Ev
  _ZN10CFlashlinkD1Ev
  _ZN10CFlashlinkD2Ev
  _ZN10CFlashlinkaSERKS_
  _ZN10CFlashlink9SetParamsEP10CIIapParam
  _ZN10CFlashlink7ConnectEv
  _ZN10CFlashlink10disconnectEv
  _ZN10CFlashlink9IsConnectEv
  _ZN10CFlashlink7ExecuteEv
  _ZN10CFlashlink6Do_IAPEv
  _ZN10CFlashlink3ReKEv
  _ZN10CFlashlink15GetFlashlinkVerEv
  _ZN10CFlashlink20ConfigureTarvoBridgeEv
  _ZN10CFlashlink22UnConfigureTarvoBridgeEv
)
set(found "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${entry}")
  if(NOT name IN_LIST api)
    message(FATAL_ERROR "${DLL} exports more than the API: ${name}")
  endif()
  list(APPEND found ${name})
endforeach()
set(missing "")
foreach(name IN LISTS api)
  if(NOT name IN_LIST found)
    list(APPEND missing ${name})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "${DLL} lacks the exports ${missing}")
endif()
list(LENGTH api count)
message(STATUS "${DLL} (${PE}): the API's ${count} names (${c_count} C functions, as ${DEF} "
               "lists them) and no other")
