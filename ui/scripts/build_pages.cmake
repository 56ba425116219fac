# Runs under the lock of embed.cmake: dist/ afresh, the compiled scripts, then the static files.
file(REMOVE_RECURSE ${DIST})
execute_process(COMMAND ${NODE} ${UI}/node_modules/typescript/bin/tsc -p ${UI}/tsconfig.json
                WORKING_DIRECTORY ${UI} RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "the page build (tsc) failed")
endif()
file(COPY ${UI}/public/ DESTINATION ${DIST})
