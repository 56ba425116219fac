# The desktop framework layer: GTK 3 windows, WebKitGTK pages, the AppIndicator tray, single
# instance, login item and dialogs. The application is split by concern: the main loop and App
# (framework_linux.cpp), the GLib log writer, the windows as the process sees them and the loading
# of the web module, the framework's own operations; the Responder is platform-neutral.
#
# The web half (the WebKitGTK windows, the dictora:// scheme, the script messages and the page
# script) is the module dictora_web, loaded with the first window. Its bytes are carried inside
# every executable that links dq_native_gtk (dq_native_web_blob), and it takes what it uses of the
# application (logging, JSON, paths, the Responder, ...) from the executable, which exports those
# names for it (web_exports.list).
# Its seams that a test build fills differently: test_hooks.cpp there, release_hooks.cpp in a
# release (HOOKS in cmake/modules.cmake).
if(DICTORA_TEST_HOOKS)
  set(_web_hooks ${CMAKE_CURRENT_LIST_DIR}/test_hooks.cpp)
else()
  set(_web_hooks ${CMAKE_CURRENT_LIST_DIR}/release_hooks.cpp)
endif()
add_library(dictora_web MODULE
  ${CMAKE_CURRENT_LIST_DIR}/window_list_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scheme_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script_message_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_script_linux.cpp
  ${_web_hooks})
set_target_properties(dictora_web PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(dictora_web PRIVATE ${DICTORA_NATIVE_INCLUDE}
  ${CMAKE_BINARY_DIR}/generated $<TARGET_PROPERTY:dq_core,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(dictora_web PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT
                                          nlohmann_json::nlohmann_json)

# The module without its debug sections, embedded by web_module_blob_linux.cpp. That file is
# compiled without ccache: the cache would not see that the embedded file changed.
set(_web_module ${CMAKE_CURRENT_BINARY_DIR}/dictora_web.module)
add_custom_command(OUTPUT ${_web_module}
  COMMAND ${CMAKE_OBJCOPY} --strip-debug $<TARGET_FILE:dictora_web> ${_web_module}
  DEPENDS dictora_web
  COMMENT "Embedding the web module"
  VERBATIM)
add_library(dq_native_web_blob STATIC ${CMAKE_CURRENT_LIST_DIR}/web_module_blob_linux.cpp
                                      ${_web_module})
set_source_files_properties(${_web_module} PROPERTIES HEADER_FILE_ONLY TRUE GENERATED TRUE)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/web_module_blob_linux.cpp PROPERTIES
  OBJECT_DEPENDS ${_web_module} COMPILE_DEFINITIONS "DICTORA_WEB_MODULE=\"${_web_module}\"")
set_target_properties(dq_native_web_blob PROPERTIES CXX_COMPILER_LAUNCHER "")

add_library(dq_native_gtk STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../responder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/framework_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/glib_log_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_windows_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/library_pages_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/framework_operations_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/single_instance_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/autostart_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialogs_linux.cpp)
target_include_directories(dq_native_gtk PUBLIC ${DICTORA_NATIVE_INCLUDE}
                                                ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(dq_native_gtk
  PUBLIC nlohmann_json::nlohmann_json Threads::Threads
  PRIVATE PkgConfig::GTK3 PkgConfig::APPINDICATOR dq_core dq_native_web_blob ${CMAKE_DL_LIBS})
target_link_options(dq_native_gtk INTERFACE
                    "LINKER:--dynamic-list=${CMAKE_CURRENT_LIST_DIR}/web_exports.list")
