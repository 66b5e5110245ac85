# GoogleTest comes from Debian's packages: the host's for native builds, the
# ARM sysroot's for the cross build.
find_package(GTest REQUIRED)
include(GoogleTest)

# Every test's time limit in seconds: only a hang reaches it, even under the
# sanitizers on a loaded two-core machine. It stays above the tests' own
# deadline for an awaited outcome (tests/support/TestDeadline.h), so a test
# that waits in vain still says what it waited for.
set(CORVANE_TEST_TIMEOUT 600)

# corvane_add_test(NAME SOURCES src... [LIBS lib...] [LABELS label...])
# One test executable; its cases are discovered so ctest runs them in parallel.
# Label "native": the cases start the project's own executables as child
# processes, which the cross build's user-mode emulator cannot do.
function(corvane_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  set(properties TIMEOUT ${CORVANE_TEST_TIMEOUT})
  if(T_LABELS)
    list(APPEND properties LABELS "${T_LABELS}")
  endif()
  add_executable(${name} ${T_SOURCES})
  if(CORVANE_SANITIZE)
    # The code under test keeps its optimization and both sanitizers, in
    # libraries of its own. A test's own code runs once; optimizing it and
    # checking it for undefined behaviour were two thirds of its compile
    # time, and AddressSanitizer still watches it.
    target_compile_options(${name} PRIVATE -O0 -fno-sanitize=undefined)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} corvane_test_main GTest::gtest)
  # Independent peers in tests run on Debian's own interpreter and packages.
  target_compile_definitions(${name} PRIVATE CORVANE_PYTHON="/usr/bin/python3")
  # Cases are named by their index or generated name only: a printed value
  # may hold a pointer and change the name from build to build.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${CORVANE_TEST_TIMEOUT} NO_PRETTY_VALUES
    PROPERTIES ${properties})
endfunction()
