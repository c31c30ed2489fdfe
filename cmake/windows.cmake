# The Windows build (cross-compiled with cmake/mingw-w64.cmake): one static
# console pathvigil.exe, and the unit tests that do not depend on Linux as
# Windows programs run under wine (ctest -L wine).
#
# Debian has no mingw build of curl, fmt, nlohmann-json or GoogleTest: fmt
# and JSON are used as headers through a folder of symlinks (adding
# /usr/include itself would let glibc's headers shadow mingw's), GoogleTest
# is compiled from /usr/src/googletest, and HTTP goes through WinHTTP.

set(PATHVIGIL_UI OFF CACHE BOOL "" FORCE)
set(PATHVIGIL_BENCH OFF CACHE BOOL "" FORCE)

# GCC 12 with C++23 and -static defines std::type_info::operator== twice.
add_link_options(-static -static-libgcc -static-libstdc++ -Wl,--allow-multiple-definition)
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

set(pv_hdr ${CMAKE_BINARY_DIR}/linux-headers)
file(MAKE_DIRECTORY ${pv_hdr})
foreach(d fmt nlohmann)
  if(NOT EXISTS ${pv_hdr}/${d})
    file(CREATE_LINK /usr/include/${d} ${pv_hdr}/${d} SYMBOLIC)
  endif()
endforeach()

add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt INTERFACE ${pv_hdr})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${pv_hdr})

# Winsock for the probe, the reverse lookup and address texts; WinHTTP for
# the HTTP client. The IP Helper API is loaded at run time.
set(PV_BASE_LIBS ws2_32 shell32)
set(PV_HTTP_LIBS winhttp)

# GoogleTest from Debian's sources, built with this toolchain.
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(t gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${t})
    add_library(GTest::${t} ALIAS ${t})
  endif()
endforeach()

# cpp-httplib for the tests' loopback servers. Debian's /usr/include/httplib.h
# holds only declarations (the code lives in its Linux library), so the full
# header comes from the Debian source package, fetched once into the build
# folder with a private sources list (nothing under /etc changes).
set(pv_httplib_dir ${CMAKE_BINARY_DIR}/httplib)
if(NOT EXISTS ${pv_httplib_dir}/httplib.h)
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/fetch_httplib ${pv_httplib_dir}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "could not fetch the full cpp-httplib header (scripts/fetch_httplib)")
  endif()
endif()
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
target_include_directories(PkgConfig::HTTPLIB SYSTEM INTERFACE ${pv_httplib_dir})
target_link_libraries(PkgConfig::HTTPLIB INTERFACE ws2_32)

# The unit tests that hold on Windows as they are: the rest assume Linux
# (HOME, / paths, errno texts, IANA zone names, POSIX modes, /proc, network
# namespaces). Each folder's list is explicit.
set(pv_win_tests_base duration_test.cpp text_test.cpp context_test.cpp platform_win32_test.cpp)
set(pv_win_tests_net http_client_test.cpp)
set(pv_win_tests_console console_lines_test.cpp flags_test.cpp entry_test.cpp line_writer_win32_test.cpp)
set(pv_win_tests_discover score_test.cpp hostnames_test.cpp tcp_table_win32_test.cpp
  buttrc_path_win32_test.cpp)
set(pv_win_tests_monitor nowplaying_test.cpp runner_test.cpp tcp_probe_win32_test.cpp)
set(pv_win_tests_report verdict_test.cpp out_file_win32_test.cpp)
set(pv_win_tests_share clipboard_win32_test.cpp)
set(pv_win_tests_hub)
set(pv_win_tests_testing scripted_table_test.cpp)
function(pv_platform_tests name out)
  set(keep)
  foreach(f ${${out}})
    get_filename_component(n ${f} NAME)
    if(n IN_LIST pv_win_tests_${name})
      list(APPEND keep ${f})
    endif()
  endforeach()
  set(${out} ${keep} PARENT_SCOPE)
endfunction()

# Release builds are stripped: the .exe carries no debug information.
add_link_options($<$<CONFIG:Release,MinSizeRel>:-s>)

# The real pathvigil.exe under wine (ctest -L wine-e2e): usage, listing,
# console runs against loopback servers, Ctrl+C and, as root, a namespace
# run with a stand-in encoder that is itself a Windows program.
add_executable(standin_encoder tests/windows/standin_encoder.cpp)
target_link_libraries(standin_encoder PRIVATE ws2_32)
find_program(PV_PYTHON3 python3 REQUIRED)
add_test(NAME wine_e2e
  COMMAND ${PV_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/tests/windows/wine_e2e.py
          --exe $<TARGET_FILE:pathvigil> --encoder $<TARGET_FILE:standin_encoder>
          --work ${CMAKE_BINARY_DIR}/tests/wine)
# The listing and namespace cases read the whole host's TCP table.
set_tests_properties(wine_e2e PROPERTIES LABELS wine-e2e TIMEOUT 600 RESOURCE_LOCK pv_host_network)

# The browser face's Edge finder and launch command line under wine, with a
# stand-in msedge.exe that records its arguments (tests/browser/wine). It
# shares the suites' wine prefix and removes what it adds there; the lock
# keeps it apart from wine_e2e, whose window case must find no browser.
add_executable(edge_finder_check tests/browser/wine/find_and_start.cpp)
target_link_libraries(edge_finder_check PRIVATE pv_ui_core)
add_executable(stand_in_edge tests/browser/wine/stand_in_edge.cpp)
target_link_libraries(stand_in_edge PRIVATE shell32)
set_target_properties(stand_in_edge PROPERTIES OUTPUT_NAME msedge RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/stand_in_edge)
add_test(NAME edge_finder_wine
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/browser/wine/run.sh
          --check $<TARGET_FILE:edge_finder_check> --edge $<TARGET_FILE:stand_in_edge> --shared-prefix)
set_tests_properties(edge_finder_wine PROPERTIES LABELS wine-e2e TIMEOUT 300 SKIP_RETURN_CODE 77
  RESOURCE_LOCK pv_host_network)
