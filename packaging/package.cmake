# What an installation holds, and the Debian package CPack builds from it
# (scripts/package, `make package`: tessavane_<version>_<arch>.deb):
#
#   /usr/bin/tessavane
#   /usr/lib/tessavane/quellary, /usr/lib/tessavane/ffmpeg -> /usr/bin/ffmpeg
#       (found by tessavane through TESSAVANE_PRIVATE_DIR_FROM_BIN)
#   /usr/share/applications/<app id>.desktop
#   /usr/share/icons/hicolor/{16..256}/apps/<app id>.png, scalable/apps/<app id>.svg
#   /usr/share/metainfo/<app id>.metainfo.xml
#
# Dependencies: the shared libraries of the two executables (dpkg-shlibdeps)
# and Debian's ffmpeg, which the link points at.
find_program(RSVG_CONVERT rsvg-convert)
if(NOT RSVG_CONVERT)
  message(STATUS "rsvg-convert not found (Debian: librsvg2-bin): no install rules, no package")
  return()
endif()

set(PACKAGE_FILES ${CMAKE_BINARY_DIR}/package-files)
file(MAKE_DIRECTORY ${PACKAGE_FILES})

install(TARGETS tessavane RUNTIME DESTINATION ${TESSAVANE_INSTALL_BINDIR})
install(TARGETS quellary RUNTIME DESTINATION ${TESSAVANE_INSTALL_PRIVATE_DIR})
file(CREATE_LINK /usr/bin/ffmpeg ${PACKAGE_FILES}/ffmpeg SYMBOLIC)
install(FILES ${PACKAGE_FILES}/ffmpeg DESTINATION ${TESSAVANE_INSTALL_PRIVATE_DIR})

# The menu entry: started from PATH, its icon from the theme.
set(DESKTOP_EXEC tessavane)
set(DESKTOP_ICON ${TESSAVANE_APP_ID})
configure_file(${CMAKE_SOURCE_DIR}/src/shell/tessavane.desktop.in
               ${PACKAGE_FILES}/${TESSAVANE_APP_ID}.desktop @ONLY)
install(FILES ${PACKAGE_FILES}/${TESSAVANE_APP_ID}.desktop DESTINATION share/applications)
configure_file(${CMAKE_CURRENT_LIST_DIR}/metainfo.xml.in
               ${PACKAGE_FILES}/${TESSAVANE_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PACKAGE_FILES}/${TESSAVANE_APP_ID}.metainfo.xml DESTINATION share/metainfo)

# Icons: the drawn PNG of a size where icons/ has one, else the SVG rendered
# at that size.
set(ICON_SVG ${CMAKE_SOURCE_DIR}/icons/icon.svg)
set(ICON_OUTPUTS)
foreach(size 16 24 32 48 64 128 256)
  set(dir ${PACKAGE_FILES}/icons/${size}x${size})
  set(out ${dir}/${TESSAVANE_APP_ID}.png)
  set(drawn ${CMAKE_SOURCE_DIR}/icons/${size}x${size}.png)
  if(EXISTS ${drawn})
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E copy ${drawn} ${out}
      DEPENDS ${drawn} VERBATIM)
  else()
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${out} ${ICON_SVG}
      DEPENDS ${ICON_SVG} VERBATIM)
  endif()
  list(APPEND ICON_OUTPUTS ${out})
  install(FILES ${out} DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(tessavane_package_icons ALL DEPENDS ${ICON_OUTPUTS})
install(FILES ${ICON_SVG} DESTINATION share/icons/hicolor/scalable/apps
        RENAME ${TESSAVANE_APP_ID}.svg)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessavane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Tessavane)
set(CPACK_PACKAGE_CONTACT "Tessavane developers <tessavane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "account for the media used in a recorded broadcast")
set(CPACK_PACKAGE_DESCRIPTION
  "Tessavane finds which video clips, photos and sound recordings appear in a\n"
  "recorded broadcast, where and for how long, and who holds their rights.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The player plays H.264 and AAC through GStreamer's libav plugins, which
# WebKitGTK only recommends.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, gstreamer1.0-libav")
include(CPack)
