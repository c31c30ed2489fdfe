# pathvigil-share: the service that receives uploaded reports and serves
# their links (src/share_service), its unit tests, its end-to-end suite and
# its benchmark.
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)

set(pv_share_dir ${CMAKE_CURRENT_SOURCE_DIR}/src/share_service)
file(GLOB pv_share_all CONFIGURE_DEPENDS ${pv_share_dir}/*.cpp)
set(pv_share_srcs)
set(pv_share_tests)
foreach(f ${pv_share_all})
  if(f MATCHES "_test\\.cpp$")
    list(APPEND pv_share_tests ${f})
  elseif(NOT f MATCHES "share_main\\.cpp$")
    list(APPEND pv_share_srcs ${f})
  endif()
endforeach()

add_library(pv_share_service STATIC ${pv_share_srcs})
target_include_directories(pv_share_service PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(pv_share_service PUBLIC pv_report PkgConfig::HTTPLIB SQLite::SQLite3 OpenSSL::Crypto
                      nlohmann_json::nlohmann_json fmt::fmt Threads::Threads)

add_executable(pathvigil-share ${pv_share_dir}/share_main.cpp)
target_link_libraries(pathvigil-share PRIVATE pv_share_service)

if(pv_share_tests)
  add_executable(share_service_tests ${pv_share_tests})
  target_link_libraries(share_service_tests PRIVATE pv_share_service pv_testing GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(share_service_tests PRIVATE PV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(share_service_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS unit)
endif()

# End to end: the real pathvigil --cli uploads to the real pathvigil-share;
# raw-socket hostile input, a kill -9 during uploads, and the page and desk
# in headless Chromium (skipped without /usr/bin/chromium or npm).
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME share_service_e2e
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/share_service/share_e2e.py
            --share=$<TARGET_FILE:pathvigil-share> --pathvigil=$<TARGET_FILE:pathvigil>
            --work=${CMAKE_BINARY_DIR}/tests/share_service
            --browser-dir=${CMAKE_CURRENT_SOURCE_DIR}/tests/share_service)
  set_tests_properties(share_service_e2e PROPERTIES LABELS e2e TIMEOUT 600)
endif()

if(PATHVIGIL_BENCH)
  add_executable(share_service_bench ${CMAKE_CURRENT_SOURCE_DIR}/bench/share_service_load.cpp)
  target_link_libraries(share_service_bench PRIVATE pv_share_service pv_share pv_report)
endif()
