# libFuzzer targets of the parsers that read data from outside: every folder
# registers its own with corvane_add_fuzzer. The test run gives each a few
# seconds from its seed corpus; new inputs go to a scratch directory, so a
# crash found by a longer run is kept by adding its input to the corpus.

set(CORVANE_FUZZ_SECONDS 5 CACHE STRING "Seconds each fuzz target runs in the tests")

# corvane_add_fuzzer(NAME SOURCES src... [LIBS lib...] CORPUS dir)
# CORPUS names a folder under corpus/ beside the calling CMakeLists.txt.
function(corvane_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  # A target may share the test helpers of the folder its fuzz folder sits in.
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/..)
  set(scratch ${CMAKE_CURRENT_BINARY_DIR}/${name}.new)
  add_test(NAME ${name}
    COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && exec \"$0\" -seed=1 -max_total_time=${CORVANE_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048 \"$1\" \"$2\""
            $<TARGET_FILE:${name}> ${scratch} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${F_CORPUS})
endfunction()
