# The Debian package (`make package`, CPack DEB) and the Windows release
# folder (`make package-windows`). Included from install.cmake on a native
# build, after the desktop id and the release date are known.
#
# Each program is one CPack component and one .deb: "pathvigil" for the
# presenter's program and, when it is built, "share" for the share service
# (package pathvigil-share). Depends are computed by dpkg-shlibdeps from the
# shared libraries the programs load.

set(PATHVIGIL_MAINTAINER "Tessivane Pathvigil maintainers <pathvigil@tessivane.example>"
    CACHE STRING "Maintainer field of the Debian packages")

# The release date of data/*.metainfo.xml dates the Debian changelog and the
# manual pages, so the same sources give the same package bytes.
execute_process(COMMAND date -u -d "${PV_RELEASE_DATE} 12:00" +%s
                OUTPUT_VARIABLE PV_RELEASE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND date -u -R -d "${PV_RELEASE_DATE} 12:00"
                OUTPUT_VARIABLE pv_release_rfc2822 OUTPUT_STRIP_TRAILING_WHITESPACE)

set(pv_components pathvigil)
if(TARGET pathvigil-share)
  list(APPEND pv_components share)
endif()

# Debian wants a copyright file and a changelog in /usr/share/doc/<package>;
# the copyright file carries the notices of the libraries compiled in from
# headers (the shared ones come with their own packages).
set(pv_copyright ${PV_GEN_DIR}/copyright)
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/data/copyright pv_text)
foreach(notice /usr/share/doc/nlohmann-json3-dev/copyright)
  if(NOT EXISTS ${notice})
    message(FATAL_ERROR "${notice} is missing: the package's copyright file copies it")
  endif()
  file(READ ${notice} pv_notice)
  string(APPEND pv_text "\n-- ${notice}\n\n${pv_notice}")
endforeach()
file(WRITE ${pv_copyright}.tmp "${pv_text}")
file(COPY_FILE ${pv_copyright}.tmp ${pv_copyright} ONLY_IF_DIFFERENT)
file(REMOVE ${pv_copyright}.tmp)

foreach(comp ${pv_components})
  if(comp STREQUAL "pathvigil")
    set(pkg pathvigil)
  else()
    set(pkg pathvigil-${comp})
  endif()
  set(changelog ${PV_GEN_DIR}/${pkg}/changelog)
  file(WRITE ${changelog}.tmp
    "${pkg} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
    "  * Release ${PROJECT_VERSION}.\n\n"
    " -- ${PATHVIGIL_MAINTAINER}  ${pv_release_rfc2822}\n")
  file(COPY_FILE ${changelog}.tmp ${changelog} ONLY_IF_DIFFERENT)
  file(REMOVE ${changelog}.tmp)
  add_custom_command(
    OUTPUT ${changelog}.gz
    COMMAND gzip -9 -n -f -k ${changelog}
    DEPENDS ${changelog}
    VERBATIM)
  add_custom_target(${pkg}_changelog ALL DEPENDS ${changelog}.gz)
  install(FILES ${changelog}.gz ${pv_copyright}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${pkg} COMPONENT ${comp})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pathvigil)
set(CPACK_PACKAGE_VENDOR Tessivane)
set(CPACK_PACKAGE_CONTACT "${PATHVIGIL_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${pv_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Directories the package makes are 0755 whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_PATHVIGIL_PACKAGE_NAME pathvigil)
# The desktop entry's "Console run" opens the console face in the desktop's
# terminal through Debian's x-terminal-emulator alternative.
set(CPACK_DEBIAN_PATHVIGIL_PACKAGE_RECOMMENDS "x-terminal-emulator")
set(CPACK_DEBIAN_PATHVIGIL_DESCRIPTION
"live stream diagnostic for radio presenters
When a live show drops off air, Pathvigil tells the presenter whether the
presenter's own network path or the radio server is at fault. It finds the
TCP connections the audio encoder (BUTT, Mixxx, ffmpeg, DarkIce, Liquidsoap
and others) holds to the radio server, watches each stream, and when
monitoring stops gives a verdict and writes a report (HTML, CSV, verdict
text) that it uploads to the station's share service.")

set(CPACK_DEBIAN_SHARE_PACKAGE_NAME pathvigil-share)
set(CPACK_DEBIAN_SHARE_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SHARE_DESCRIPTION
"share service for Pathvigil reports
The server a radio station runs to receive the reports Pathvigil uploads,
keep them and serve each under its own link, with a password-protected
list for the support desk.")

include(CPack)

# The Windows release folder, zipped, from the cross-built program.
set(PATHVIGIL_WINDOWS_EXE ${CMAKE_CURRENT_SOURCE_DIR}/build-win/pathvigil.exe
    CACHE FILEPATH "The Windows program that make package-windows zips")
add_custom_target(package-windows
  COMMAND ${CMAKE_COMMAND} -DEXE=${PATHVIGIL_WINDOWS_EXE} -DVERSION=${PROJECT_VERSION}
          -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR} -DOUT_DIR=${CMAKE_BINARY_DIR}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/package_windows.cmake
  VERBATIM)
