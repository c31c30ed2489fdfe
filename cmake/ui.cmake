# The window face: the UI controller, the built-in page embedded into the
# binary, and the GTK 3 + WebKitGTK 4.1 window host. Included from the top
# level when PATHVIGIL_UI is on (PkgConfig::WEBKIT is found there).

set(ui_dir ${CMAKE_CURRENT_SOURCE_DIR}/src/ui)
set(page_cpp ${CMAKE_BINARY_DIR}/generated/page_data.cpp)

# The page is a real file (the browser tests load it as it is) and a byte
# array in the program, regenerated whenever the file changes.
add_custom_command(
  OUTPUT ${page_cpp}
  COMMAND ${CMAKE_COMMAND} -DIN=${ui_dir}/page.html -DOUT=${page_cpp} -DSYMBOL=kPageHTML
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_file.cmake
  DEPENDS ${ui_dir}/page.html ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_file.cmake
  COMMENT "Embedding src/ui/page.html"
  VERBATIM)

file(GLOB ui_all CONFIGURE_DEPENDS ${ui_dir}/*.cpp)
# Platform variants are whole files named here for each platform.
set(ui_linux_names open_file_linux.cpp browser_find_linux.cpp browser_process_linux.cpp
    random_token_linux.cpp run_ui_linux.cpp)
set(ui_win32_names open_file_win32.cpp browser_find_win32.cpp browser_process_win32.cpp
    random_token_win32.cpp run_ui_win32.cpp)
set(ui_platform_files)
foreach(n ${ui_linux_names} ${ui_win32_names})
  list(APPEND ui_platform_files ${ui_dir}/${n})
endforeach()
if(WIN32)
  set(ui_mine ${ui_win32_names})
else()
  set(ui_mine ${ui_linux_names})
endif()
set(ui_core_srcs)
set(ui_host_srcs)
set(ui_test_srcs)
foreach(f ${ui_all})
  if(f MATCHES "_test\\.cpp$")
    list(APPEND ui_test_srcs ${f})
  elseif(f IN_LIST ui_platform_files)
    # added below when it is this platform's
  else()
    list(APPEND ui_core_srcs ${f})
  endif()
endforeach()
foreach(n ${ui_mine})
  if(n MATCHES "^run_ui_")
    list(APPEND ui_host_srcs ${ui_dir}/${n})
  else()
    list(APPEND ui_core_srcs ${ui_dir}/${n})
  endif()
endforeach()

# Everything but the GTK window itself: the controller, the bound functions,
# the page and the browser face (which serves them over loopback with
# cpp-httplib). The browser tests' host links this without GTK.
add_library(pv_ui_core STATIC ${ui_core_srcs} ${page_cpp})
target_include_directories(pv_ui_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(pv_ui_core PUBLIC pv_hub pv_share nlohmann_json::nlohmann_json fmt::fmt PkgConfig::HTTPLIB)

# The window host: GTK + WebKitGTK on Linux; on Windows the window is the
# browser face, which needs nothing beyond pv_ui_core.
add_library(pv_ui STATIC ${ui_host_srcs})
target_link_libraries(pv_ui PUBLIC pv_ui_core)
if(NOT WIN32)
  target_link_libraries(pv_ui PUBLIC PkgConfig::WEBKIT)
endif()

# The window's unit tests run on Linux; under wine the browser face is
# checked through its Edge finder (edge_finder_wine, cmake/windows.cmake)
# and the program's window fall-back (wine_e2e).
if(ui_test_srcs AND NOT WIN32)
  add_executable(ui_tests ${ui_test_srcs})
  target_link_libraries(ui_tests PRIVATE pv_ui_core pv_testing PkgConfig::HTTPLIB GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(ui_tests PRIVATE
    PV_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    PV_FIXTURES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures"
    PV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(ui_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS unit)
endif()

# The console module carries a stand-in runUI for builds without the window;
# this build has the real one.
target_compile_definitions(pv_console PRIVATE PV_WITH_WINDOW)
