# What `cmake --install` puts under the prefix and how `cpack -G DEB` makes the Debian package of
# it: the executable, its desktop entry, the menu icons and the AppStream description. The tray
# and window icons and the web module stay embedded in the executable.
include(GNUInstallDirs)

# Installing never builds the whole tree (a test build holds every suite): build `dictora` first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(_linux ${CMAKE_SOURCE_DIR}/assets/linux)
set(_icons ${CMAKE_SOURCE_DIR}/ui/icons)
install(TARGETS dictora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_linux}/com.quorbin.app.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_linux}/com.quorbin.app.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The icon files by their pixel size; the 256-pixel one is the double-density 128.
foreach(_icon IN ITEMS "32x32:32x32" "128x128:128x128" "128x128@2x:256x256")
  string(REPLACE ":" ";" _icon "${_icon}")
  list(GET _icon 0 _file)
  list(GET _icon 1 _size)
  install(FILES ${_icons}/${_file}.png RENAME com.quorbin.app.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}/apps)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dictora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Dictora")
set(CPACK_PACKAGE_CONTACT "Dictora <${DICTORA_SUPPORT_ADDRESS}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Voice typing into any application")
set(CPACK_PACKAGE_DESCRIPTION
    "Dictora lives in the tray: hold or tap a global hotkey, speak, and the transcribed text is typed into the focused application and kept in a local history. Needs an X11 session.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quorbin.app/")
# Library dependencies come from the executable itself (dpkg-shlibdeps), and WebKitGTK from the web
# module it carries, which dpkg-shlibdeps does not see: 2.40 brought the script-message replies and
# the JavaScript function calls the module uses.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libwebkit2gtk-4.1-0 (>= 2.40)")
# Links and the support mail open through xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
