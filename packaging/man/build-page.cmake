# Builds one manual page: scdoc, then gzip -9n (no name or time stamp in the
# archive, as Debian wants it). SOURCE_DATE_EPOCH dates the page.
#   cmake -DSCDOC=... -DGZIP=... -DEPOCH=... -DSOURCE=x.1.scd -DPAGE=x.1.gz -P build-page.cmake
set(ENV{SOURCE_DATE_EPOCH} ${EPOCH})
get_filename_component(dir ${PAGE} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
string(REGEX REPLACE "\\.gz$" "" roff ${PAGE})
execute_process(COMMAND ${SCDOC} INPUT_FILE ${SOURCE} OUTPUT_FILE ${roff}.tmp RESULT_VARIABLE failed)
if(failed)
  file(REMOVE ${roff}.tmp)
  message(FATAL_ERROR "scdoc refused ${SOURCE}")
endif()
execute_process(COMMAND ${GZIP} -9n -c ${roff}.tmp OUTPUT_FILE ${PAGE} RESULT_VARIABLE failed)
file(REMOVE ${roff}.tmp)
if(failed)
  file(REMOVE ${PAGE})
  message(FATAL_ERROR "gzip failed on ${PAGE}")
endif()
