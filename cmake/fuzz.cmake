# The libFuzzer targets under fuzz/, one program per input the program reads
# from outside. Off by default; they need clang and a build folder of their
# own, because every library they reach is compiled for the fuzzer and with
# AddressSanitizer + UndefinedBehaviorSanitizer:
#
#   CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -DPATHVIGIL_FUZZ=ON
#   cmake --build build-fuzz --target fuzz_targets
#
# fuzz/run.sh (make fuzz) does this and runs them.
option(PATHVIGIL_FUZZ "Build the libFuzzer targets under fuzz/ (needs clang)" OFF)
if(NOT PATHVIGIL_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "PATHVIGIL_FUZZ needs clang (libFuzzer); configure with CXX=clang++-16")
endif()

set(pv_fuzz_flags -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
# clang 16 reports __cpp_concepts as 201907 although it handles all that
# libstdc++ 12's <expected> uses, which that header checks for 202002.
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  list(APPEND pv_fuzz_flags -D__cpp_concepts=202002L -Wno-macro-redefined)
endif()

# The engine libraries the targets link, compiled for the fuzzer.
set(pv_fuzz_libs pv_base pv_net pv_monitor pv_discover pv_report pv_share pv_hub pv_console pv_ui_core pv_testing)
foreach(lib ${pv_fuzz_libs})
  if(TARGET ${lib})
    get_target_property(kind ${lib} TYPE)
    if(NOT kind STREQUAL "INTERFACE_LIBRARY")
      target_compile_options(${lib} PRIVATE ${pv_fuzz_flags})
    endif()
  endif()
endforeach()

set(fuzz_dir ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
add_custom_target(fuzz_targets)
function(pv_fuzz_target name)
  add_executable(${name} ${fuzz_dir}/${name}.cpp)
  target_link_libraries(${name} PRIVATE ${ARGN})
  target_include_directories(${name} PRIVATE ${fuzz_dir})
  target_compile_options(${name} PRIVATE ${pv_fuzz_flags})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(fuzz_targets ${name})
endfunction()

pv_fuzz_target(buttrc_fuzz pv_discover)
pv_fuzz_target(nowplaying_fuzz pv_monitor)
pv_fuzz_target(upload_answer_fuzz pv_share)
pv_fuzz_target(cmdline_fuzz pv_console)
pv_fuzz_target(duration_fuzz pv_base)
pv_fuzz_target(utf8_fuzz pv_base)
pv_fuzz_target(html_escape_fuzz pv_report)
pv_fuzz_target(csv_field_fuzz pv_report)
if(TARGET pv_ui_core)
  pv_fuzz_target(bound_call_fuzz pv_ui_core pv_testing)
endif()
# The share service's upload decoding: its one source file, compiled for the
# fuzzer here, instead of the whole service library (SQLite, OpenSSL, HTTP).
pv_fuzz_target(upload_request_fuzz pv_base nlohmann_json::nlohmann_json fmt::fmt)
target_sources(upload_request_fuzz PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/share_service/upload_request.cpp)
target_include_directories(upload_request_fuzz PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
