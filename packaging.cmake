# Installation and the Debian package.
include(GNUInstallDirs)
install(TARGETS orba-board-sim orba-mkimage RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES packaging/orba-monitor.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/orba-monitor.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orba-monitor)
set(CPACK_PACKAGE_VENDOR "Orba tools")
set(CPACK_PACKAGE_CONTACT "Orba tools <tools@orba.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Serial console, capture and flash download for a boot monitor")
set(CPACK_PACKAGE_DESCRIPTION
  "A desktop tool for embedded developers: a serial console to a target\n"
  "board's boot monitor on COM1, a capture file of the console, and a\n"
  "one-click download of an S-record image into the board's flash.\n"
  "orba-flash makes the same download from a terminal or a script, with\n"
  "an exit status for each outcome.\n"
  "Also ships orba-board-sim, a simulated board on a pseudo-terminal, and\n"
  "orba-mkimage, a generator of sample S-record images.")
string(CONCAT CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Release binaries carry no debug info in the package.
set(CPACK_STRIP_FILES ON)
# The runtime libraries are found from the binaries. On Debian 12 the xcb and
# offscreen platform plugins come with libqt6gui6. The window's font family
# falls back to NanumGothicCoding from fonts-nanum. A native Wayland session
# wants the Wayland plugin; without it Qt goes through XWayland.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-nanum")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
include(CPack)
