# The link opener: xdg-open started without a shell.
add_library(dq_native_opener STATIC ${CMAKE_CURRENT_LIST_DIR}/opener_linux.cpp)
target_include_directories(dq_native_opener PUBLIC ${DICTORA_NATIVE_INCLUDE})
target_link_libraries(dq_native_opener PUBLIC Threads::Threads)
