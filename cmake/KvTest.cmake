include(GoogleTest)

# Every test program parses GoogleTest and the standard library: once per tree, into a
# precompiled header that a small host program makes and each test program reuses. Its
# flags must be the programs' own: line tables only, and position-independent code as Qt
# asks of its users. GCC's precompiled header loses the system-header mark of the standard
# library's code inlined into a test, whose bounds and overflow warnings (false ones, which
# that mark keeps quiet in every other build) the tests therefore do not take.
set(KV_TEST_FLAGS -g1 -fPIC -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
add_executable(kv_test_pch cmake/pch/PchHost.cpp)
target_link_libraries(kv_test_pch PRIVATE GTest::gmock GTest::gtest)
target_compile_options(kv_test_pch PRIVATE ${KV_TEST_FLAGS})
target_precompile_headers(kv_test_pch PRIVATE <gmock/gmock.h> <gtest/gtest.h> <algorithm> <atomic>
  <chrono> <condition_variable> <cstring> <filesystem> <fstream> <functional> <map> <memory>
  <mutex> <optional> <set> <sstream> <string> <thread> <vector>)

# Run once the whole tree is configured: a program that adds a sanitizer of its own cannot
# use the header.
function(kv_use_test_pch)
  get_property(programs GLOBAL PROPERTY KV_TEST_PROGRAMS)
  foreach(program ${programs})
    get_target_property(options ${program} COMPILE_OPTIONS)
    if(NOT options MATCHES "-fsanitize")
      target_precompile_headers(${program} REUSE_FROM kv_test_pch)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL kv_use_test_pch)

# kv_add_gtest(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2)
# Builds one GoogleTest program and registers its cases with CTest, labelled with the
# program's name. The program's main (platform/testing/TestMain.cpp) gives every case its
# own temporary KELVANE_ROOT, HOME and XDG folders before its fixture is made, so no case
# can reach the user's data.
function(kv_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} platform_testing_main)
  # Line tables only (full debug info was a third of a test's compile time), and the flags
  # of the precompiled header.
  target_compile_options(${name} PRIVATE ${KV_TEST_FLAGS})
  set_property(GLOBAL APPEND PROPERTY KV_TEST_PROGRAMS ${name})
  kv_test_target(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "KV_BUILD_BIN=${CMAKE_BINARY_DIR}/bin" LABELS ${name})
endfunction()
