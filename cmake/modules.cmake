# dictora_module(<name> [FOLDER <folder>] SOURCES ... [PUBLIC ...] [PRIVATE ...])
#   A static library dq_<name> built from app/<folder> (the folder defaults to the name). Its
#   include path holds its own folder and nothing else of app/: `#include "<folder>/<file>.h"` of
#   another folder compiles only with a dependency on that folder's library. PUBLIC: what the
#   module's headers include; PRIVATE: what only its sources use.
function(dictora_module name)
  cmake_parse_arguments(M "" "FOLDER" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(NOT M_FOLDER)
    set(M_FOLDER ${name})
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

# dictora_test(<name> SOURCES ... [DEPS ...] [ENV ...] [LABELS ...] [RESOURCE_LOCK ...] [TIMEOUT s]
#              [REALTIME])
#   A GoogleTest binary test_<name>, run by CTest as one test. REALTIME: the suite judges quick
#   gestures or timers against the application's own windows (a tap shorter than 250 ms, a second
#   tap within 400 ms), which a core shared with a heavy suite can stretch; it runs alone
#   (RUN_SERIAL) and carries the label "realtime" (ctest -L realtime / -LE realtime).
function(dictora_test name)
  cmake_parse_arguments(T "REALTIME" "TIMEOUT" "SOURCES;DEPS;ENV;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(test_${name} ${T_SOURCES})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  add_test(NAME ${name} COMMAND test_${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "DICTORA_SOURCE_DIR=${CMAKE_SOURCE_DIR};DICTORA_BUILD_DIR=${CMAKE_BINARY_DIR};${T_ENV}")
  if(T_REALTIME)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
    list(APPEND T_LABELS realtime)
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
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
