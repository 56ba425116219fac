# One packaged document: INPUT, turned into a manual page by SCDOC when given (dated from
# SOURCE_DATE_EPOCH), then compressed with gzip -9n into OUTPUT. Run by package.cmake's build step.
set(_text ${INPUT})
if(SCDOC)
  string(REGEX REPLACE "\\.gz$" "" _text ${OUTPUT})
  set(ENV{SOURCE_DATE_EPOCH} ${SOURCE_DATE_EPOCH})
  execute_process(COMMAND ${SCDOC} INPUT_FILE ${INPUT} OUTPUT_FILE ${_text}
                  RESULT_VARIABLE _rc ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "scdoc could not read ${INPUT}: ${_err}")
  endif()
endif()
# -n leaves out the name and the time, so the same input gives the same bytes.
execute_process(COMMAND ${GZIP} -9n INPUT_FILE ${_text} OUTPUT_FILE ${OUTPUT}.part
                RESULT_VARIABLE _rc ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${_text}: ${_err}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
