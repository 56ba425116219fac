# What `cmake --install` puts under the prefix and how `cpack -G DEB` makes the Debian package of
# it: the executable, its manual page, changelog and copyright, its desktop entry, the menu icons
# and the AppStream description. The tray and window icons and the web module stay embedded in the
# executable.
include(GNUInstallDirs)

# Installing never builds the whole tree (a test build holds every suite): build `dictora` first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(_linux ${CMAKE_SOURCE_DIR}/assets/linux)
set(_icons ${CMAKE_SOURCE_DIR}/ui/icons)
set(_docs ${CMAKE_BINARY_DIR}/package)

# The changelog's newest entry names the version and the release day: it must be this version,
# and its date (not the build's) dates the manual page and the AppStream release.
set(_changelog ${_linux}/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_changelog})
find_program(DPKG_PARSECHANGELOG dpkg-parsechangelog REQUIRED)
foreach(_field IN ITEMS Version Timestamp)
  execute_process(COMMAND ${DPKG_PARSECHANGELOG} -l ${_changelog} -S ${_field}
                  OUTPUT_VARIABLE _changelog_${_field} OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _rc ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0 OR _changelog_${_field} STREQUAL "")
    message(FATAL_ERROR "assets/linux/changelog has no readable ${_field}: ${_err}")
  endif()
endforeach()
if(NOT _changelog_Version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "assets/linux/changelog starts with version ${_changelog_Version}, but this "
                      "is ${PROJECT_VERSION}: add its entry at the top")
endif()
set(DICTORA_RELEASE_EPOCH ${_changelog_Timestamp})
set(_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${DICTORA_RELEASE_EPOCH})
string(TIMESTAMP DICTORA_RELEASE_DATE "%Y-%m-%d" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${_saved_epoch}")
configure_file(${_linux}/com.quorbin.app.metainfo.xml.in ${_docs}/com.quorbin.app.metainfo.xml
               @ONLY)

# The manual page and the changelog, compressed as Debian keeps them; made with the executable so
# that installing after `--target dictora` finds them.
find_program(SCDOC_EXECUTABLE scdoc REQUIRED)
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(_doc_script ${CMAKE_SOURCE_DIR}/cmake/package_doc.cmake)
add_custom_command(
  OUTPUT ${_docs}/dictora.1.gz
  COMMAND ${CMAKE_COMMAND} -DINPUT=${_linux}/dictora.1.scd -DOUTPUT=${_docs}/dictora.1.gz
          -DSCDOC=${SCDOC_EXECUTABLE} -DGZIP=${GZIP_EXECUTABLE}
          -DSOURCE_DATE_EPOCH=${DICTORA_RELEASE_EPOCH} -P ${_doc_script}
  DEPENDS ${_linux}/dictora.1.scd ${_doc_script} ${_changelog}
  COMMENT "Writing the manual page"
  VERBATIM)
add_custom_command(
  OUTPUT ${_docs}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DINPUT=${_changelog} -DOUTPUT=${_docs}/changelog.gz
          -DGZIP=${GZIP_EXECUTABLE} -P ${_doc_script}
  DEPENDS ${_changelog} ${_doc_script}
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(dictora_package_docs DEPENDS ${_docs}/dictora.1.gz ${_docs}/changelog.gz)
add_dependencies(dictora dictora_package_docs)

install(TARGETS dictora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_docs}/dictora.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_linux}/copyright ${_docs}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${_linux}/com.quorbin.app.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_docs}/com.quorbin.app.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The icon files by their pixel size; the 256-pixel one is the double-density 128.
foreach(_icon IN ITEMS "32x32:32x32" "128x128:128x128" "128x128@2x:256x256")
  string(REPLACE ":" ";" _icon "${_icon}")
  list(GET _icon 0 _file)
  list(GET _icon 1 _size)
  install(FILES ${_icons}/${_file}.png RENAME com.quorbin.app.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}/apps)
endforeach()
install(FILES ${_icons}/scalable.svg RENAME com.quorbin.app.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dictora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Dictora")
set(CPACK_PACKAGE_CONTACT "Dictora <${DICTORA_SUPPORT_ADDRESS}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Voice typing into any application")
# Debian shows the description as it stands: lines within 80 columns.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Dictora lives in the tray: hold or tap a global hotkey, speak, and the\n"
       "transcribed text is typed into the focused application and kept in a local\n"
       "history. Speech recognition and cleanup run on the Quorbin backend, so an\n"
       "account is needed. Needs an X11 session and PulseAudio (or PipeWire-Pulse).")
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
