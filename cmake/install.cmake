# What `cmake --install` puts where: the programs, a manual page for each
# (made from the built program's own usage text), and for the window program
# its desktop entry, icons and AppStream metadata. Paths follow
# GNUInstallDirs, so everything lands under the install prefix; nothing runs
# at install time. Included last from the top level, so that every program
# target already exists. The Debian package is set up in package.cmake.
include(GNUInstallDirs)

# The desktop id: the names of the desktop entry, the icon and the AppStream
# component, which must all agree.
set(PV_APP_ID example.tessivane.Pathvigil)
set(PV_DATA_DIR ${CMAKE_CURRENT_SOURCE_DIR}/data)
set(PV_GEN_DIR ${CMAKE_BINARY_DIR}/install-data)

install(TARGETS pathvigil RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT pathvigil)
if(TARGET pathvigil-share)
  install(TARGETS pathvigil-share RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT share)
endif()

# Manual pages and icons are made by running programs at build time; a cross
# build cannot run what it builds, and Windows has no use for either.
if(WIN32 OR CMAKE_CROSSCOMPILING)
  return()
endif()
# The AppStream metadata's newest release must be this version, or software
# centres would show a stale one.
file(READ ${PV_DATA_DIR}/${PV_APP_ID}.metainfo.xml pv_metainfo)
if(NOT pv_metainfo MATCHES "<release version=\"([^\"]+)\" date=\"([0-9-]+)\"")
  message(FATAL_ERROR "data/${PV_APP_ID}.metainfo.xml has no <release version=... date=...>")
endif()
set(PV_RELEASE_DATE ${CMAKE_MATCH_2})
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "data/${PV_APP_ID}.metainfo.xml: the newest release is ${CMAKE_MATCH_1}, "
                      "the project is ${PROJECT_VERSION}; add a <release> entry first")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)

find_program(PV_HELP2MAN help2man)
find_program(PV_GZIP gzip)
find_program(PV_RSVG_CONVERT rsvg-convert)

# An install without a tool the build needed fails and names the package,
# instead of leaving a manual page or an icon out without a word.
function(pv_require_at_install tool package)
  install(CODE "message(FATAL_ERROR \"${tool} was not found when ${CMAKE_BINARY_DIR} was configured: install the Debian package ${package} and configure again\")"
          COMPONENT pathvigil)
endfunction()

# pv_manpage(<program target> <component> <one-line description>): section 1
# page from `<program> -h`, with data/<program>.h2m for the sections the usage
# text does not have.
function(pv_manpage target component summary)
  set(page ${PV_GEN_DIR}/man/${target}.1.gz)
  # The extra sections are optional: without the file the page holds the
  # usage text alone.
  set(extra ${PV_DATA_DIR}/${target}.h2m)
  set(extra_dep)
  if(EXISTS ${extra})
    set(extra_dep ${extra})
  endif()
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DNAME=${target}
            -DVERSION=${PROJECT_VERSION} -DEPOCH=${PV_RELEASE_EPOCH} "-DSUMMARY=${summary}" -DINCLUDE=${extra}
            -DHELP2MAN=${PV_HELP2MAN} -DGZIP=${PV_GZIP} -DOUT=${page}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/manpage.cmake
    DEPENDS ${target} ${extra_dep} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/manpage.cmake
    COMMENT "Manual page for ${target}"
    VERBATIM)
  add_custom_target(${target}_manpage ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

if(PV_HELP2MAN AND PV_GZIP)
  pv_manpage(pathvigil pathvigil "find out whether a dropped live stream is your network or the server")
  if(TARGET pathvigil-share)
    pv_manpage(pathvigil-share share "receive and share Pathvigil reports for a station")
  endif()
else()
  pv_require_at_install(help2man help2man)
endif()

# The desktop integration belongs to the window program.
if(NOT TARGET pv_ui)
  return()
endif()

install(FILES ${PV_DATA_DIR}/${PV_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT pathvigil)
install(FILES ${PV_DATA_DIR}/${PV_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT pathvigil)
install(FILES ${PV_DATA_DIR}/${PV_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT pathvigil)

# The hicolor theme's usual fixed sizes, rendered from the one drawing.
set(PV_ICON_SIZES 16 22 24 32 48 64 128 256)
if(PV_RSVG_CONVERT)
  set(pngs)
  foreach(size ${PV_ICON_SIZES})
    set(png ${PV_GEN_DIR}/icons/${size}x${size}/${PV_APP_ID}.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PV_GEN_DIR}/icons/${size}x${size}
      COMMAND ${PV_RSVG_CONVERT} --width=${size} --height=${size} --output=${png}
              ${PV_DATA_DIR}/${PV_APP_ID}.svg
      DEPENDS ${PV_DATA_DIR}/${PV_APP_ID}.svg
      VERBATIM)
    list(APPEND pngs ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            COMPONENT pathvigil)
  endforeach()
  add_custom_target(pathvigil_icons ALL DEPENDS ${pngs})
else()
  pv_require_at_install(rsvg-convert librsvg2-bin)
endif()
