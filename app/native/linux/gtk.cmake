# The desktop framework layer: GTK 3 windows, WebKitGTK pages, the AppIndicator tray, single
# instance, login item and dialogs.
add_library(dq_native_gtk STATIC
  ${CMAKE_CURRENT_LIST_DIR}/framework_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/single_instance_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/autostart_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialogs_linux.cpp)
target_include_directories(dq_native_gtk PUBLIC ${CMAKE_SOURCE_DIR}/app
                                                ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(dq_native_gtk
  PUBLIC nlohmann_json::nlohmann_json Threads::Threads
  PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::APPINDICATOR dq_core)
set_property(GLOBAL APPEND PROPERTY DICTORA_MODULES dq_native_gtk)
