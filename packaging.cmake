# Installation and the two Debian packages, as Debian splits such software:
# the command-line programs (component headless, package orba-tools: no Qt,
# no X, for a farm's exporter, a CI runner or a lab server) and the window
# (component window, package orba-monitor), which depends on the first. An
# install() that names no component goes into orba-tools.
include(GNUInstallDirs)

# Every program the packages install, by target name. Each has a manual
# page packaging/man/NAME.1.scd, checked against its --help by the tests,
# and the bash completion.
set(ORBA_HEADLESS_PROGRAMS orba-flash orba-term orba-board-sim orba-mkimage)
set(ORBA_WINDOW_PROGRAMS orba-monitor)
set(ORBA_PROGRAMS ${ORBA_HEADLESS_PROGRAMS} ${ORBA_WINDOW_PROGRAMS})
set(ORBA_HEADLESS_PACKAGE orba-tools)
set(ORBA_WINDOW_PACKAGE orba-monitor)

install(TARGETS orba-board-sim orba-mkimage RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES packaging/orba-monitor.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT window)
install(FILES packaging/orba-monitor.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        COMPONENT window)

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
set(window_pages)
foreach(program IN LISTS ORBA_PROGRAMS)
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/packaging/man/${program}.1.scd)
  set(page ${ORBA_MAN_DIR}/${program}.1.gz)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DSCDOC=${ORBA_SCDOC} -DGZIP=${ORBA_GZIP} -DEPOCH=${ORBA_RELEASE_EPOCH}
            -DSOURCE=${source} -DPAGE=${page} -P ${CMAKE_CURRENT_SOURCE_DIR}/packaging/man/build-page.cmake
    DEPENDS ${source} ${CMAKE_CURRENT_SOURCE_DIR}/packaging/man/build-page.cmake
    COMMENT "Manual page ${program}(1)" VERBATIM)
  if(program IN_LIST ORBA_WINDOW_PROGRAMS)
    list(APPEND window_pages ${page})
  else()
    list(APPEND pages ${page})
  endif()
endforeach()
add_custom_target(orba-man-pages ALL DEPENDS ${pages} ${window_pages})
install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${window_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT window)

# bash completion: one script per package, found under each of its
# programs' names, where bash-completion looks for it when the command is
# first completed.
set(ORBA_COMPLETION_DIR ${CMAKE_BINARY_DIR}/bash-completion)
function(orba_install_completion component)
  set(programs ${ARGN})
  list(JOIN programs " " ORBA_COMPLETED_PROGRAMS)
  list(GET programs 0 main)
  configure_file(packaging/bash-completion/orba.bash.in ${ORBA_COMPLETION_DIR}/${main} @ONLY)
  set(completions)
  foreach(program IN LISTS programs)
    if(NOT program STREQUAL main)
      file(CREATE_LINK ${main} ${ORBA_COMPLETION_DIR}/${program} SYMBOLIC)
    endif()
    list(APPEND completions ${ORBA_COMPLETION_DIR}/${program})
  endforeach()
  install(FILES ${completions} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          COMPONENT ${component})
endfunction()
orba_install_completion(headless ${ORBA_HEADLESS_PROGRAMS})
orba_install_completion(window ${ORBA_WINDOW_PROGRAMS})

# AppStream metadata, where software centres look. Its ID is the contact
# domain reversed; the homepage (and the screenshot under it) can be set
# where the project is published.
set(ORBA_APPSTREAM_ID invalid.orba.monitor)
set(ORBA_HOMEPAGE "https://orba.invalid/orba-monitor" CACHE STRING "The project's home page, for the AppStream metadata")
set(ORBA_METAINFO ${CMAKE_BINARY_DIR}/${ORBA_APPSTREAM_ID}.metainfo.xml)
configure_file(packaging/orba-monitor.metainfo.xml.in ${ORBA_METAINFO} @ONLY)
install(FILES ${ORBA_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT window)

# Each package's documentation folder: the machine-readable copyright file
# and the changelog, gzipped (a version without a Debian revision makes a
# native package, whose changelog is changelog.gz). Both packages come from
# one source, so they share both files.
set(ORBA_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${ORBA_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -DGZIP=${ORBA_GZIP} -DSOURCE=${ORBA_CHANGELOG} -DOUT=${ORBA_CHANGELOG_GZ}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/packaging/gzip-file.cmake
  DEPENDS ${ORBA_CHANGELOG} ${CMAKE_CURRENT_SOURCE_DIR}/packaging/gzip-file.cmake VERBATIM)
add_custom_target(orba-changelog ALL DEPENDS ${ORBA_CHANGELOG_GZ})
install(FILES ${ORBA_CHANGELOG_GZ} packaging/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${ORBA_HEADLESS_PACKAGE})
install(FILES ${ORBA_CHANGELOG_GZ} packaging/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${ORBA_WINDOW_PACKAGE} COMPONENT window)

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
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Release binaries carry no debug info in the package.
set(CPACK_STRIP_FILES ON)
# The runtime libraries are found from the binaries, for each package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL headless window)

set(CPACK_DEBIAN_HEADLESS_PACKAGE_NAME ${ORBA_HEADLESS_PACKAGE})
string(CONCAT CPACK_DEBIAN_HEADLESS_DESCRIPTION
  "Serial console and flash download for a boot monitor, without a desktop\n"
  "The command-line tools for embedded developers at one end of a serial\n"
  "line to a board running a boot monitor, for machines without a desktop\n"
  "(a board farm's exporter, a CI runner, a lab server reached over SSH).\n"
  "orba-term is a console to the board in a terminal. orba-flash downloads\n"
  "an S-record image into the board's flash from a terminal or a script,\n"
  "with an exit status for each outcome; both reach board farms' ports over\n"
  "RFC 2217 and raw TCP.\n"
  "Also ships orba-board-sim, a simulated board on a pseudo-terminal, and\n"
  "orba-mkimage, a generator of sample S-record images.")

# On Debian 12 the xcb and offscreen platform plugins come with libqt6gui6.
# The window's font family falls back to NanumGothicCoding from fonts-nanum.
# A native Wayland session wants the Wayland plugin; without it Qt goes
# through XWayland.
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME ${ORBA_WINDOW_PACKAGE})
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "${ORBA_HEADLESS_PACKAGE} (= ${PROJECT_VERSION}), fonts-nanum")
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS "qt6-wayland")
string(CONCAT CPACK_DEBIAN_WINDOW_DESCRIPTION
  "Serial console, capture and flash download for a boot monitor\n"
  "A desktop tool for embedded developers: a serial console to a target\n"
  "board's boot monitor on COM1, a capture file of the console, and a\n"
  "one-click download of an S-record image into the board's flash.\n"
  "The command-line tools (orba-flash, orba-term) come with orba-tools.")
include(CPack)

if(ORBA_BUILD_TESTS)
  add_subdirectory(tests/packaging)
endif()
