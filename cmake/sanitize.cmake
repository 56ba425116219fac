# DICTORA_SANITIZE: everything built with AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer. Every undefined-behaviour report ends the process like an
# AddressSanitizer one, so a test that meets one fails instead of printing a line and passing.
if(DICTORA_SANITIZE)
  # GCC's flow analysis sees through ASan's instrumentation badly: it reports uninitialised reads
  # inside libstdc++ (std::regex's std::function members) that the normal build does not, so that
  # one warning is left to the normal build.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined)
endif()

# dictora_sanitizer_env(<test name> <out-var> [FULL_STACKS]): the environment that has every
# sanitized process of a test (the test binary, the application it starts, their children) stop
# at its first report and write it to <build>/sanitizer/<test name>.<program>.<pid>, so that a
# report names its test even when it comes from a child whose output the test drops. Empty
# without DICTORA_SANITIZE. Leaks are reported but for the libraries' own, listed in lsan.supp.
# Allocation stacks are walked by frame pointers, as the sanitizers do by default: unwinding each
# in full made the sanitized processes several times slower, most of the sanitizer pass's time on
# two cores. The walk stops in the first library built without frame pointers: that names the
# library that called malloc, but not the frames below it that some patterns of lsan.supp need
# (GLib's block of quarks, made from the loader's _dl_init; GDK's probe of the GL driver, through
# Mesa's modules). FULL_STACKS: for a test that opens GTK's display in its own process, every
# stack is unwound in full (the application the tests start showed none of those reports with
# the walk, over every case).
# intercept_tls_get_addr=0: GCC 12's leak checker, walking the dynamic TLS blocks of every thread,
# reads a block table that glibc 2.36 lays out otherwise and crashes ("Tracer caught signal 11")
# in processes with WebKit's threads; without it, those blocks are not scanned for pointers, which
# can only add a reported leak, never hide one.
set(DICTORA_SANITIZER_REPORTS ${CMAKE_BINARY_DIR}/sanitizer)
function(dictora_sanitizer_env name out)
  cmake_parse_arguments(S "FULL_STACKS" "" "" ${ARGN})
  if(NOT DICTORA_SANITIZE)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  # A parameterised case's name holds slashes; the report is a file of the one folder.
  string(REPLACE "/" "_" _file "${name}")
  set(_log "log_path=${DICTORA_SANITIZER_REPORTS}/${_file}:log_exe_name=1")
  set(_stacks)
  if(S_FULL_STACKS)
    set(_stacks "fast_unwind_on_malloc=0:")
  endif()
  set(${out}
      "ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:${_stacks}intercept_tls_get_addr=0:print_summary=1:${_log}"
      "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:${_log}"
      "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/harness/lsan.supp:print_suppressions=0"
      PARENT_SCOPE)
endfunction()

# dictora_reads_web_module_types(<test>): a test that reads the web module's own window records.
# The module keeps the typeinfo of its window list to itself (hidden visibility, loaded at run
# time), so UBSan's vptr check, which names that typeinfo, cannot link there: such a test alone
# leaves that one check out.
function(dictora_reads_web_module_types target)
  if(DICTORA_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=vptr)
  endif()
endfunction()
