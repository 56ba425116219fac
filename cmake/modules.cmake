# dictora_module(<name> [FOLDER <folder>] [HOOKS] SOURCES ... [PUBLIC ...] [PRIVATE ...])
#   A static library dq_<name> built from app/<folder> (the folder defaults to the name). Its
#   include path holds its own folder and nothing else of app/: `#include "<folder>/<file>.h"` of
#   another folder compiles only with a dependency on that folder's library. PUBLIC: what the
#   module's headers include; PRIVATE: what only its sources use. HOOKS: the module's seams that a
#   test build fills differently are defined in test_hooks.cpp, built only with DICTORA_TEST_HOOKS,
#   and in release_hooks.cpp otherwise, both beside its first source; no other source branches
#   on the test build (scripts/check-layers).
function(dictora_module name)
  cmake_parse_arguments(M "HOOKS" "FOLDER" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(NOT M_FOLDER)
    set(M_FOLDER ${name})
  endif()
  if(M_HOOKS)
    list(GET M_SOURCES 0 _first)
    get_filename_component(_hooks_dir "${_first}" DIRECTORY)
    if(_hooks_dir STREQUAL "")
      set(_hooks_dir .)
    endif()
    if(DICTORA_TEST_HOOKS)
      list(APPEND M_SOURCES ${_hooks_dir}/test_hooks.cpp)
    else()
      list(APPEND M_SOURCES ${_hooks_dir}/release_hooks.cpp)
    endif()
  endif()
  dictora_folder_include(${name} ${M_FOLDER} _include)
  add_library(dq_${name} STATIC ${M_SOURCES})
  target_include_directories(dq_${name} PUBLIC ${_include} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(dq_${name} PUBLIC ${M_PUBLIC} Threads::Threads PRIVATE ${M_PRIVATE})
endfunction()

# dictora_folder_include(<key> <folder> <out-var>): a directory holding only a link named
# <folder> to app/<folder>, so that "<folder>/<file>.h" resolves and no other folder of app/ does.
function(dictora_folder_include key folder out)
  set(_dir ${CMAKE_BINARY_DIR}/include/${key})
  file(MAKE_DIRECTORY ${_dir})
  if(NOT EXISTS ${_dir}/${folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/app/${folder} ${_dir}/${folder} SYMBOLIC)
  endif()
  set(${out} ${_dir} PARENT_SCOPE)
endfunction()

# dictora_test_pch(): the precompiled header every test binary reuses (dq_test_pch). The suites
# compile without optimisation, where reading GoogleTest, nlohmann::json and the standard library
# is most of a source's time; it is read once per configuration instead of once per source. Only
# third-party headers go in, none of app/: a suite's own includes still decide what it may use.
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without it (to find a missing include).
function(dictora_test_pch)
  # CMake 3.25 makes a header to reuse only for a target that has a source of its own.
  set(_source ${CMAKE_BINARY_DIR}/generated/test_pch.cpp)
  file(CONFIGURE OUTPUT ${_source} CONTENT "")
  add_library(dq_test_pch OBJECT ${_source})
  target_link_libraries(dq_test_pch PRIVATE GTest::gtest nlohmann_json::nlohmann_json)
  # The header is usable only where _REENTRANT is as it was here, and the GTK and WebKit flags
  # that some suites get define it (-pthread): every suite is compiled with it.
  target_compile_options(dq_test_pch PUBLIC -pthread)
  target_precompile_headers(dq_test_pch PRIVATE
    <gtest/gtest.h> <nlohmann/json.hpp> <tl/expected.hpp>
    <algorithm> <atomic> <chrono> <filesystem> <fstream> <functional> <map> <memory> <mutex>
    <optional> <set> <sstream> <string> <string_view> <thread> <vector>)
endfunction()

# dictora_test(<name> SOURCES ... [DEPS ...] [ENV ...] [LABELS ...] [RESOURCE_LOCK ...] [TIMEOUT s]
#              [REALTIME] [SERIAL] [WHOLE] [FULL_STACKS])
#   A GoogleTest binary test_<name>. CTest runs each of its cases as a test of its own, named
#   <folder>.<short>.<Suite>.<Case> (<folder>: the folder under tests/, also a label; <short>: the
#   name without a leading "<folder>_" or a trailing "_<folder>"), so `ctest -R <folder>` runs a folder's tests and a failure
#   names its case. TIMEOUT (120 s unless given) holds for each case. WHOLE: the binary runs as the
#   one test <folder>.<short>, for cases that share a fixture too costly to make for each (the
#   package built and installed). REALTIME: the suite judges quick gestures or timers against the
#   application's own windows (a tap shorter than 250 ms, a second tap within 400 ms), which a core
#   shared with a heavy suite can stretch; its cases run alone (RUN_SERIAL) and carry the label
#   "realtime" (ctest -L realtime / -LE realtime). SERIAL: its cases run alone (RUN_SERIAL) in
#   the pass they belong to, for a suite that keeps every core busy on purpose. FULL_STACKS: the
#   sanitizer build unwinds the allocation stacks of its processes in full (cmake/sanitize.cmake),
#   for a suite that opens GTK's display in its own process.
function(dictora_test name)
  cmake_parse_arguments(T "REALTIME;SERIAL;WHOLE;FULL_STACKS" "TIMEOUT" "SOURCES;DEPS;ENV;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(test_${name} ${T_SOURCES})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_precompile_headers(test_${name} REUSE_FROM dq_test_pch)
  target_compile_options(test_${name} PRIVATE $<TARGET_PROPERTY:dq_test_pch,INTERFACE_COMPILE_OPTIONS>)
  dictora_test_name(${name} _ctest_name _folder)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(_env "DICTORA_SOURCE_DIR=${CMAKE_SOURCE_DIR};DICTORA_BUILD_DIR=${CMAKE_BINARY_DIR};${T_ENV}")
  list(APPEND T_LABELS ${_folder})
  if(T_REALTIME)
    list(APPEND T_LABELS realtime)
  endif()
  set(_serial ${T_REALTIME})
  if(T_SERIAL)
    set(_serial TRUE)
  endif()
  set(_stacks)
  if(T_FULL_STACKS)
    set(_stacks FULL_STACKS)
  endif()
  if(T_WHOLE)
    dictora_sanitizer_env(${_ctest_name} _sanitizer_env ${_stacks})
    add_test(NAME ${_ctest_name} COMMAND test_${name})
    set_tests_properties(${_ctest_name} PROPERTIES TIMEOUT ${T_TIMEOUT}
                         ENVIRONMENT "${_env};${_sanitizer_env}"
                         LABELS "${T_LABELS}" RUN_SERIAL ${_serial})
    if(T_RESOURCE_LOCK)
      set_tests_properties(${_ctest_name} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
    endif()
    return()
  endif()
  # Listed when CTest runs, not at build time; listing needs no desktop (tests/support/desktop_main).
  gtest_discover_tests(test_${name} TEST_PREFIX "${_ctest_name}." TEST_LIST test_${name}_cases
                       NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
  # The discovery's own PROPERTIES split every value that holds a list (ENVIRONMENT, LABELS) in
  # CMake 3.25: the cases get theirs from a file CTest reads after the discovery.
  set(_properties "TIMEOUT ${T_TIMEOUT} ENVIRONMENT [==[${_env}]==] LABELS [==[${T_LABELS}]==]")
  string(APPEND _properties " RUN_SERIAL ${_serial}")
  if(T_RESOURCE_LOCK)
    string(APPEND _properties " RESOURCE_LOCK [==[${T_RESOURCE_LOCK}]==]")
  endif()
  set(_file ${CMAKE_CURRENT_BINARY_DIR}/test_${name}_properties.cmake)
  file(WRITE ${_file} "if(test_${name}_cases)\n"
                      "  set_tests_properties(\${test_${name}_cases} PROPERTIES ${_properties})\n")
  if(DICTORA_SANITIZE)
    # Each case's reports carry its own name: its environment is written once it is known.
    dictora_sanitizer_env(@CASE@ _sanitizer_env ${_stacks})
    file(APPEND ${_file} "  foreach(_case IN LISTS test_${name}_cases)\n"
                         "    string(REPLACE / _ _file \"\${_case}\")\n"
                         "    string(REPLACE @CASE@ \"\${_file}\" _env [==[${_env};${_sanitizer_env}]==])\n"
                         "    set_tests_properties(\${_case} PROPERTIES ENVIRONMENT \"\${_env}\")\n"
                         "  endforeach()\n")
  endif()
  file(APPEND ${_file} "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_file})
endfunction()

# dictora_test_name(<name> <out-name> <out-folder>): the CTest name of a test in the current tests/
# folder: "<folder>.<name>", a leading "<folder>_" or trailing "_<folder>" of the name dropped
# ("meetings_store" in tests/meetings: "meetings.store"), or the folder alone for a name equal to
# it. Tests that are not GoogleTest binaries take their names from it too.
function(dictora_test_name name out_name out_folder)
  file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" _folder "${_rel}")
  if(name STREQUAL _folder)
    set(_full ${_folder})
  else()
    string(REGEX REPLACE "^${_folder}_|_${_folder}$" "" _short "${name}")
    set(_full ${_folder}.${_short})
  endif()
  set(${out_name} ${_full} PARENT_SCOPE)
  set(${out_folder} ${_folder} PARENT_SCOPE)
endfunction()

# dictora_bench(<name> SOURCES ... [DEPS ...]): a Google Benchmark binary bench_<name>.
function(dictora_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT TARGET benchmark::benchmark)
    return()
  endif()
  add_executable(bench_${name} ${B_SOURCES})
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(bench_${name} PRIVATE ${B_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
