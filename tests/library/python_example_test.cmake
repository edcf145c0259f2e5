# The Python example (docs/examples/flashlink_demo.py) runs the demo's settings on the demo's
# simulated board through the C interface, on the virtual clock: exit status 0, the chips hold
# the firmware; on a board whose chips do not take the demo's enter word it fails with the
# result code's magnitude and says which.
#   cmake -DPYTHON=... -DEXAMPLE=... -DLIBRARY=... -DGENERATE=... -DSOURCE=... -DSCRATCH=... -P ...
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/IAP)
execute_process(COMMAND ${GENERATE} 8 ${SCRATCH}/IAP/boot_code.bin 0 11 COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${GENERATE} 40 ${SCRATCH}/IAP/firmware.bin 0 7 COMMAND_ERROR_IS_FATAL ANY)
file(COPY ${SOURCE}/packaging/demo/IAP/IAP.ini DESTINATION ${SCRATCH}/IAP)
set(ENV{FLASHLINK_SIM_CLOCK} virtual)
set(ENV{FLASHLINK_SIM_DUMP} ${SCRATCH}/dump)
unset(ENV{FLASHLINK_DEVICE})
execute_process(COMMAND ${PYTHON} ${EXAMPLE} --library ${LIBRARY} --settings ${SCRATCH}/IAP/IAP.ini
                        --simulate ${SOURCE}/packaging/demo/simulator.ini
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
message(STATUS "${output}")
if(NOT status EQUAL 0 OR NOT output MATCHES "recalibration: result 1 \\(OK\\)\npassed\n")
  message(FATAL_ERROR "the demo did not pass: ${status}")
endif()
file(READ ${SCRATCH}/IAP/firmware.bin firmware HEX)
foreach(chip master slave1 slave2)
  file(READ ${SCRATCH}/dump/${chip}.bin flash HEX)
  if(NOT flash STREQUAL firmware)
    message(FATAL_ERROR "the ${chip}'s flash differs from the demo's firmware")
  endif()
endforeach()

unset(ENV{FLASHLINK_SIM_DUMP})
execute_process(COMMAND ${PYTHON} ${EXAMPLE} --library ${LIBRARY} --settings ${SCRATCH}/IAP/IAP.ini
                        --simulate ${SOURCE}/sim/scenarios/bridge_i2c.ini
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
message(STATUS "${output}")
if(NOT status EQUAL 102 OR NOT output MATCHES "boot code: stopped on the master after 0 of 8 pages"
   OR NOT output MATCHES "boot code: result -102 \\(RUN_IAP_TIMEOUT\\)" OR output MATCHES "firmware:")
  message(FATAL_ERROR "the failing board did not fail as it should: ${status}")
endif()
file(REMOVE_RECURSE ${SCRATCH})
