# Writes FILE.gz beside FILE: gzip at its best level, without the file's
# name and time, so that the same file gives the same bytes.
# cmake -DFILE=path -P compress.cmake
find_program(GZIP gzip REQUIRED)
execute_process(COMMAND ${GZIP} -9 -n -c ${FILE} OUTPUT_FILE ${FILE}.gz RESULT_VARIABLE failed)
if(failed)
  file(REMOVE ${FILE}.gz)
  message(FATAL_ERROR "gzip failed on ${FILE}")
endif()
