# pv_testing: what tests share and the product never links (src/testing):
# the scripted TCP table the hub, session and controller tests drive, a
# temporary folder per test, fixed times, environment overrides and the
# network-namespace tests' shell helpers and a loopback listener (Linux),
# a test HTTP server on a thread of its own. Test executables, the benchmarks,
# the browser tests' host and the fuzz targets link it; pathvigil and
# pathvigil-share do not. Its own tests include the contract test that runs
# one table of cases over the scripted table and the system's table.
pv_module(testing DEPS pv_discover LINUX netns_linux.cpp loopback_listener_linux.cpp)
target_link_libraries(pv_testing PUBLIC PkgConfig::HTTPLIB)
