# The desktop framework layer: GTK 3 windows, WebKitGTK pages, the AppIndicator tray, single
# instance, login item and dialogs. The application is split by concern: the main loop and App
# (framework_linux.cpp), the page script, the GLib log writer, the dictora:// scheme, the window
# list, the script-message handler and the framework's own operations; the Responder is
# platform-neutral.
add_library(dq_native_gtk STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../responder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/framework_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_script_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/glib_log_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scheme_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_list_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script_message_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/framework_operations_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/single_instance_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/autostart_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialogs_linux.cpp)
target_include_directories(dq_native_gtk PUBLIC ${DICTORA_NATIVE_INCLUDE}
                                                ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(dq_native_gtk
  PUBLIC nlohmann_json::nlohmann_json Threads::Threads
  PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::APPINDICATOR dq_core)
