# DICTORA_SANITIZE: everything built with AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer. Every undefined-behaviour report ends the process like an
# AddressSanitizer one, so a test that meets one fails instead of printing a line and passing.
if(DICTORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# dictora_sanitizer_env(<test name> <out-var>): the environment that has every sanitized process of
# a test (the test binary, the application it starts, their children) stop at its first report,
# with full stacks, and write it to <build>/sanitizer/<test name>.<program>.<pid>, so that a report
# names its test even when it comes from a child whose output the test drops. Empty without
# DICTORA_SANITIZE. Leaks are reported but for the libraries' own, listed in lsan.supp.
set(DICTORA_SANITIZER_REPORTS ${CMAKE_BINARY_DIR}/sanitizer)
function(dictora_sanitizer_env name out)
  if(NOT DICTORA_SANITIZE)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  # A parameterised case's name holds slashes; the report is a file of the one folder.
  string(REPLACE "/" "_" _file "${name}")
  set(_log "log_path=${DICTORA_SANITIZER_REPORTS}/${_file}:log_exe_name=1")
  set(${out}
      "ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:print_summary=1:${_log}"
      "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:${_log}"
      "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/harness/lsan.supp:print_suppressions=0"
      PARENT_SCOPE)
endfunction()
