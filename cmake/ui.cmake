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
# The window face is built for Linux only so far; the Windows files of this
# folder belong to the Windows build.
set(ui_windows_files ${ui_dir}/open_file_win32.cpp)
set(ui_core_srcs)
set(ui_host_srcs)
set(ui_test_srcs)
foreach(f ${ui_all})
  if(f MATCHES "_test\\.cpp$")
    list(APPEND ui_test_srcs ${f})
  elseif(f IN_LIST ui_windows_files)
    # the other platform's variant
  elseif(f MATCHES "/run_ui_[a-z0-9]+\\.cpp$")
    list(APPEND ui_host_srcs ${f})
  else()
    list(APPEND ui_core_srcs ${f})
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

if(ui_test_srcs)
  add_executable(ui_tests ${ui_test_srcs})
  target_link_libraries(ui_tests PRIVATE pv_ui_core PkgConfig::HTTPLIB GTest::gtest GTest::gmock GTest::gtest_main)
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
