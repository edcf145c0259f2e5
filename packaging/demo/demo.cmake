# The demo's settings and files, for the Linux and the Windows packages.
#
# burnbox_demo_files(FOLDER PATH_PREFIX HEADER FILES_VARIABLE) writes FOLDER/IAP/IAP.ini: the
# [IAP] section of packaging/demo/IAP/IAP.ini (CRLF and all), after the one comment line
# HEADER, with the demo files' ".\IAP\" replaced by PATH_PREFIX (where the installed files
# are, absolute or relative to the program folder). FOLDER/IAP/boot_code.bin and
# FOLDER/IAP/firmware.bin are made by the firmware generator (target burnbox_demo_files;
# under the cross-compiling emulator when the build is cross-compiled). FILES_VARIABLE gets
# the three files.
function(burnbox_demo_files folder path_prefix header files_variable)
  set(source ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/IAP/IAP.ini)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} settings)
  string(FIND "${settings}" "[IAP]" section_start)
  string(SUBSTRING "${settings}" ${section_start} -1 settings)
  string(REPLACE ".\\IAP\\" "${path_prefix}" settings "${settings}")
  file(WRITE ${folder}/IAP/IAP.ini "${header}\r\n${settings}")
  # The same pages as scripts/run makes.
  set(generated ${folder}/IAP/boot_code.bin ${folder}/IAP/firmware.bin)
  add_custom_command(
    OUTPUT ${generated}
    COMMAND flashlink-firmware-gen 8 ${folder}/IAP/boot_code.bin 0 11
    COMMAND flashlink-firmware-gen 40 ${folder}/IAP/firmware.bin 0 7
    DEPENDS flashlink-firmware-gen
    COMMENT "Demo boot code and firmware")
  add_custom_target(burnbox_demo_files ALL DEPENDS ${generated})
  set(${files_variable} ${folder}/IAP/IAP.ini ${generated} PARENT_SCOPE)
endfunction()
