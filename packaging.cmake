# Installation and the Debian package.
include(GNUInstallDirs)

# Every program the packages install, by target name. Each has a manual
# page packaging/man/NAME.1.scd, checked against its --help by the tests,
# and the bash completion.
set(ORBA_PROGRAMS orba-monitor orba-flash orba-term orba-board-sim orba-mkimage)

install(TARGETS orba-board-sim orba-mkimage RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES packaging/orba-monitor.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/orba-monitor.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The release the changelog's latest entry records: its version must be the
# project's, and its date dates the manual pages and the metadata, so that a
# rebuild gives the same bytes.
set(ORBA_CHANGELOG ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORBA_CHANGELOG})
file(STRINGS ${ORBA_CHANGELOG} ORBA_CHANGELOG_LINES)
list(GET ORBA_CHANGELOG_LINES 0 ORBA_CHANGELOG_HEAD)
if(NOT ORBA_CHANGELOG_HEAD MATCHES "^orba-monitor \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: the latest entry is not ${PROJECT_VERSION}: "
                      "'${ORBA_CHANGELOG_HEAD}'. Add an entry for the new version.")
endif()
foreach(line IN LISTS ORBA_CHANGELOG_LINES)
  if(line MATCHES "^ -- .*>  (.+)$")
    set(ORBA_CHANGELOG_DATE "${CMAKE_MATCH_1}")
    break()
  endif()
endforeach()
find_program(ORBA_DATE date REQUIRED)
execute_process(COMMAND ${ORBA_DATE} -u -d "${ORBA_CHANGELOG_DATE}" +%s OUTPUT_VARIABLE ORBA_RELEASE_EPOCH
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${ORBA_DATE} -u -d "@${ORBA_RELEASE_EPOCH}" +%Y-%m-%d OUTPUT_VARIABLE ORBA_RELEASE_DATE
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

# Manual pages: scdoc source, built and gzipped as Debian wants them.
find_program(ORBA_SCDOC scdoc REQUIRED)
find_program(ORBA_GZIP gzip REQUIRED)
set(ORBA_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(pages)
foreach(program IN LISTS ORBA_PROGRAMS)
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/packaging/man/${program}.1.scd)
  set(page ${ORBA_MAN_DIR}/${program}.1.gz)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DSCDOC=${ORBA_SCDOC} -DGZIP=${ORBA_GZIP} -DEPOCH=${ORBA_RELEASE_EPOCH}
            -DSOURCE=${source} -DPAGE=${page} -P ${CMAKE_CURRENT_SOURCE_DIR}/packaging/man/build-page.cmake
    DEPENDS ${source} ${CMAKE_CURRENT_SOURCE_DIR}/packaging/man/build-page.cmake
    COMMENT "Manual page ${program}(1)" VERBATIM)
  list(APPEND pages ${page})
endforeach()
add_custom_target(orba-man-pages ALL DEPENDS ${pages})
install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# bash completion: one script, found under each program's name, where
# bash-completion looks for it when the command is first completed.
set(ORBA_COMPLETION_DIR ${CMAKE_BINARY_DIR}/bash-completion)
list(JOIN ORBA_PROGRAMS " " ORBA_COMPLETED_PROGRAMS)
list(GET ORBA_PROGRAMS 0 main)
configure_file(packaging/bash-completion/orba.bash.in ${ORBA_COMPLETION_DIR}/${main} @ONLY)
set(completions)
foreach(program IN LISTS ORBA_PROGRAMS)
  if(NOT program STREQUAL main)
    file(CREATE_LINK ${main} ${ORBA_COMPLETION_DIR}/${program} SYMBOLIC)
  endif()
  list(APPEND completions ${ORBA_COMPLETION_DIR}/${program})
endforeach()
install(FILES ${completions} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# AppStream metadata, where software centres look. Its ID is the contact
# domain reversed; the homepage (and the screenshot under it) can be set
# where the project is published.
set(ORBA_APPSTREAM_ID invalid.orba.monitor)
set(ORBA_HOMEPAGE "https://orba.invalid/orba-monitor" CACHE STRING "The project's home page, for the AppStream metadata")
set(ORBA_METAINFO ${CMAKE_BINARY_DIR}/${ORBA_APPSTREAM_ID}.metainfo.xml)
configure_file(packaging/orba-monitor.metainfo.xml.in ${ORBA_METAINFO} @ONLY)
install(FILES ${ORBA_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The package's documentation folder: the machine-readable copyright file
# and the changelog, gzipped (a version without a Debian revision makes a
# native package, whose changelog is changelog.gz).
set(ORBA_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/orba-monitor)
set(ORBA_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${ORBA_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -DGZIP=${ORBA_GZIP} -DSOURCE=${ORBA_CHANGELOG} -DOUT=${ORBA_CHANGELOG_GZ}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/packaging/gzip-file.cmake
  DEPENDS ${ORBA_CHANGELOG} ${CMAKE_CURRENT_SOURCE_DIR}/packaging/gzip-file.cmake VERBATIM)
add_custom_target(orba-changelog ALL DEPENDS ${ORBA_CHANGELOG_GZ})
install(FILES ${ORBA_CHANGELOG_GZ} packaging/debian/copyright DESTINATION ${ORBA_DOC_DIR})

# --- labgrid ---------------------------------------------------------------
# The labgrid driver and strategy (a labgrid environment names the file under
# imports:) and the published schema of orba-flash's --json report they read.
# They go with orba-flash. The build tree gets the same layout under share/,
# where the tests import the driver from.
set(ORBA_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/orba-monitor)
configure_file(integrations/labgrid/orbaflash.py ${CMAKE_BINARY_DIR}/share/orba-monitor/labgrid/orbaflash.py COPYONLY)
configure_file(flash/report.schema.json ${CMAKE_BINARY_DIR}/share/orba-monitor/report.schema.json COPYONLY)
install(FILES integrations/labgrid/orbaflash.py DESTINATION ${ORBA_SHARE_DIR}/labgrid)
install(FILES flash/report.schema.json DESTINATION ${ORBA_SHARE_DIR})
# ---------------------------------------------------------------------------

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

if(ORBA_BUILD_TESTS)
  add_subdirectory(tests/packaging)
endif()
