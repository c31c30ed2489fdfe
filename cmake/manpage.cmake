# Makes a gzip-compressed section 1 manual page from a program's -h output:
#   cmake -DPROGRAM=build/pathvigil -DNAME=pathvigil -DVERSION=1.3.1
#         -DSUMMARY="..." -DINCLUDE=data/pathvigil.h2m -DEPOCH=<seconds>
#         -DHELP2MAN=... -DGZIP=...
#         -DOUT=pathvigil.1.gz -P manpage.cmake
# The usage listing names the program as it was started ("Usage of
# <argv[0]>:"), so help2man runs it through a wrapper that starts it under its
# bare name; the page then shows "pathvigil", not the build folder.
get_filename_component(dir "${OUT}" DIRECTORY)
set(work "${dir}/${NAME}.work")
file(MAKE_DIRECTORY "${work}")
file(WRITE "${work}/${NAME}"
  "#!/bin/bash\n"
  "exec -a ${NAME} '${PROGRAM}' \"$@\"\n")
file(CHMOD "${work}/${NAME}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)

set(include_args)
if(EXISTS "${INCLUDE}")
  set(include_args "--include=${INCLUDE}")
endif()
# -h writes the listing to standard error and exits with 0; there is no
# --version, so the version comes from the build.
# The page's date is the release date (SOURCE_DATE_EPOCH), not the build's.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${EPOCH}"
          "${HELP2MAN}" --no-info --no-discard-stderr --help-option=-h
          "--version-string=${VERSION}" "--name=${SUMMARY}" --section=1 ${include_args}
          "--output=${work}/${NAME}.1" "${work}/${NAME}"
  RESULT_VARIABLE rc
  ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed for ${PROGRAM} (${rc}): ${err}")
endif()
# help2man makes the usage listing's first line ("Usage of pathvigil:") the
# heading of the options; name it as manual pages do.
file(READ "${work}/${NAME}.1" page)
string(REPLACE ".SS \"Usage of ${NAME}:\"" ".SH OPTIONS" page "${page}")
file(WRITE "${work}/${NAME}.1" "${page}")
# -n keeps the time stamp out of the archive, so the same page gives the same
# bytes on every build.
execute_process(COMMAND "${GZIP}" -9 -n -c "${work}/${NAME}.1" OUTPUT_FILE "${OUT}.tmp" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed for ${work}/${NAME}.1")
endif()
file(RENAME "${OUT}.tmp" "${OUT}")
