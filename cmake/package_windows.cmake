# Makes the Windows release folder and its zip:
#   cmake -DEXE=build-win/pathvigil.exe -DVERSION=1.3.1 -DSOURCE_DIR=. -DOUT_DIR=build
#         -P package_windows.cmake
# The folder holds the program, a plain-text README (CRLF line ends, so any
# Windows editor shows it) and the licence notices of what is linked into
# the program, copied from the Debian packages it was built from.
if(NOT EXISTS "${EXE}")
  message(FATAL_ERROR
    "package-windows: ${EXE} does not exist.\n"
    "Build the Windows program into build-win first (make windows: the mingw-w64 cross build), "
    "or name another one with -DPATHVIGIL_WINDOWS_EXE=<path to pathvigil.exe> when configuring.")
endif()

# The statically linked .exe carries fmt (header-only), nlohmann/json
# (headers), the mingw-w64 C runtime and winpthreads, and GCC's libstdc++ and
# libgcc (under the GCC Runtime Library Exception).
set(notices
  "fmt.txt=/usr/share/doc/libfmt-dev/copyright"
  "nlohmann-json.txt=/usr/share/doc/nlohmann-json3-dev/copyright"
  "mingw-w64-runtime-and-winpthreads.txt=/usr/share/doc/mingw-w64-x86-64-dev/copyright"
  "gcc-runtime-libraries.txt=/usr/share/doc/gcc-mingw-w64-base/copyright")

set(name pathvigil-${VERSION}-windows-x64)
set(folder "${OUT_DIR}/${name}")
file(REMOVE_RECURSE "${folder}" "${OUT_DIR}/${name}.zip")
file(MAKE_DIRECTORY "${folder}/licenses")
file(COPY_FILE "${EXE}" "${folder}/pathvigil.exe")

# Writes a text file with CRLF line ends.
function(write_dos_text path text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${path}" "${text}")
endfunction()

file(READ "${SOURCE_DIR}/data/windows/README.txt" readme)
string(REPLACE "@PROJECT_VERSION@" "${VERSION}" readme "${readme}")
write_dos_text("${folder}/README.txt" "${readme}")
file(READ "${SOURCE_DIR}/data/copyright" own)
write_dos_text("${folder}/licenses/pathvigil.txt" "${own}")
foreach(n ${notices})
  string(REPLACE "=" ";" pair "${n}")
  list(GET pair 0 target)
  list(GET pair 1 source)
  if(NOT EXISTS "${source}")
    message(FATAL_ERROR "package-windows: ${source} is missing; the Windows build's packages "
                        "(libfmt-dev, nlohmann-json3-dev, g++-mingw-w64-x86-64-posix) provide it")
  endif()
  file(READ "${source}" text)
  write_dos_text("${folder}/licenses/${target}" "${text}")
endforeach()

execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${name}.zip" --format=zip "${name}"
                WORKING_DIRECTORY "${OUT_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "package-windows: making ${name}.zip failed")
endif()
message(STATUS "Windows release: ${OUT_DIR}/${name}.zip")
