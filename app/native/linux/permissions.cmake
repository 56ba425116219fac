# Input access (native/permissions.h): X11 for the XTEST check.
add_library(dq_native_permissions STATIC ${CMAKE_CURRENT_LIST_DIR}/permissions_linux.cpp)
target_include_directories(dq_native_permissions PUBLIC ${DICTORA_NATIVE_INCLUDE})
target_link_libraries(dq_native_permissions PRIVATE PkgConfig::X11)
