# gzip -9n SOURCE into OUT (no name or time stamp in the archive, as Debian
# wants it).
#   cmake -DGZIP=... -DSOURCE=... -DOUT=... -P gzip-file.cmake
execute_process(COMMAND ${GZIP} -9n -c ${SOURCE} OUTPUT_FILE ${OUT} RESULT_VARIABLE failed)
if(failed)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "gzip failed on ${SOURCE}")
endif()
