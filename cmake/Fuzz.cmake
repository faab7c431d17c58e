# Fuzz targets for the parsers of outside input.
#
# quorel_fuzz_target(NAME name SOURCES file... [LIBS lib...] CORPUS folder...)
#
# In every build: quorel_fuzz_<name>_replay, which runs the target's
# LLVMFuzzerTestOneInput over every file in the corpus folders, and the CTest
# test fuzz.<name> that does so. With QUOREL_FUZZ (the fuzz preset, clang) also
# quorel_fuzz_<name>, the libFuzzer binary for campaigns. Every library is then
# compiled with coverage instrumentation (-fsanitize=fuzzer-no-link): a target
# whose libraries are built plain sees only its own harness and stops growing
# its coverage within seconds.
option(QUOREL_FUZZ "Build the libFuzzer binaries; instrument everything for coverage" OFF)

if(QUOREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUOREL_FUZZ needs clang (libFuzzer); use the fuzz preset")
  endif()
  if(NOT QUOREL_SANITIZE MATCHES "address")
    message(FATAL_ERROR "QUOREL_FUZZ runs with QUOREL_SANITIZE=address,undefined")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Builds every fuzz target's executables: `cmake --build --preset fuzz`.
add_custom_target(quorel_fuzzers)

set(QUOREL_FUZZ_REPLAY_MAIN ${CMAKE_CURRENT_LIST_DIR}/../tests/fuzz/replay_main.cpp)

function(quorel_fuzz_target)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME" "SOURCES;LIBS;CORPUS")
  if(NOT arg_NAME OR NOT arg_SOURCES OR NOT arg_CORPUS)
    message(FATAL_ERROR "quorel_fuzz_target needs NAME, SOURCES and CORPUS")
  endif()
  set(corpus)
  foreach(folder ${arg_CORPUS})
    get_filename_component(folder ${folder} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND corpus ${folder})
  endforeach()

  set(replay quorel_fuzz_${arg_NAME}_replay)
  add_executable(${replay} ${arg_SOURCES} ${QUOREL_FUZZ_REPLAY_MAIN})
  target_link_libraries(${replay} PRIVATE ${arg_LIBS})
  quorel_warnings(${replay})
  add_dependencies(quorel_fuzzers ${replay})
  if(QUOREL_BUILD_TESTS)
    add_test(NAME fuzz.${arg_NAME} COMMAND ${replay} ${corpus})
  endif()

  if(QUOREL_FUZZ)
    set(fuzzer quorel_fuzz_${arg_NAME})
    add_executable(${fuzzer} ${arg_SOURCES})
    target_link_libraries(${fuzzer} PRIVATE ${arg_LIBS})
    target_link_options(${fuzzer} PRIVATE -fsanitize=fuzzer)
    quorel_warnings(${fuzzer})
    add_dependencies(quorel_fuzzers ${fuzzer})
  endif()
endfunction()
