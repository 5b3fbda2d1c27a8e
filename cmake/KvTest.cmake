include(GoogleTest)

# kv_add_gtest(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2)
# Builds one GoogleTest program and registers its cases with CTest, labelled with the
# program's name. The program's main (platform/testing/TestMain.cpp) gives every case its
# own temporary KELVANE_ROOT, HOME and XDG folders before its fixture is made, so no case
# can reach the user's data.
function(kv_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} platform_testing_main)
  kv_test_target(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "KV_BUILD_BIN=${CMAKE_BINARY_DIR}/bin" LABELS ${name})
endfunction()
