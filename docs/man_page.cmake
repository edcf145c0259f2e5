# One manual page: scdoc makes SOURCE (a .scd file) into roff at PAGE, whose title is its
# file's name without the section (scdoc takes no "@" in a title: burnbox@.service is
# written burnbox-service in its source), and gzip -9n makes PAGE.gz beside it.
#   cmake -DSCDOC=... -DGZIP=... -DSOURCE=... -DPAGE=... -P man_page.cmake
get_filename_component(folder ${PAGE} DIRECTORY)
get_filename_component(file ${PAGE} NAME)
file(MAKE_DIRECTORY ${folder})
execute_process(COMMAND ${SCDOC} INPUT_FILE ${SOURCE} OUTPUT_VARIABLE roff
                ERROR_VARIABLE problem RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "scdoc refused ${SOURCE}: ${problem}")
endif()
string(REGEX REPLACE "\\.[0-9]$" "" title ${file})
string(REGEX REPLACE "\n\\.TH \"[^\"]*\"" "\n.TH \"${title}\"" roff "${roff}")
file(WRITE ${PAGE} "${roff}")
execute_process(COMMAND ${GZIP} -9nc ${PAGE} OUTPUT_FILE ${PAGE}.gz RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip could not compress ${PAGE}")
endif()
