# The link opener: xdg-open started without a shell.
add_library(dq_native_opener STATIC ${CMAKE_CURRENT_LIST_DIR}/opener_linux.cpp)
target_include_directories(dq_native_opener PUBLIC ${CMAKE_SOURCE_DIR}/app)
target_link_libraries(dq_native_opener PUBLIC Threads::Threads)
set_property(GLOBAL APPEND PROPERTY DICTORA_MODULES dq_native_opener)
