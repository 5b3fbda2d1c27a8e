include(GoogleTest)

# kv_add_gtest(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2)
# Builds one GoogleTest program and registers its cases with CTest, labelled with the
# program's name. Each case runs with a fresh machine root unless it makes its own (see
# platform/testing).
function(kv_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} platform_testing GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "KV_BUILD_BIN=${CMAKE_BINARY_DIR}/bin" LABELS ${name})
endfunction()
