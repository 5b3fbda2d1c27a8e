# Objects, dispatch tables, error information, enumerators and connection points.
kv_add_gtest(com_object_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ObjectTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DispatchTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ErrorInfoTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EnumeratorTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ConnectionPointTest.cpp
  LIBS platform_com platform_com_module)

# Reference counts under ThreadSanitizer: the program and everything it runs of ours is
# built instrumented; a report ends the run with a failure.
add_executable(com_refcount_tsan_tests
  ${CMAKE_CURRENT_LIST_DIR}/ObjectRefCountTsanTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/module/Module.cpp)
kv_test_target(com_refcount_tsan_tests)
target_compile_options(com_refcount_tsan_tests PRIVATE -fsanitize=thread)
target_link_options(com_refcount_tsan_tests PRIVATE -fsanitize=thread)
target_link_libraries(com_refcount_tsan_tests PRIVATE platform_testing_main)
add_test(NAME com_refcount_tsan_tests COMMAND com_refcount_tsan_tests)
set_tests_properties(com_refcount_tsan_tests PROPERTIES ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1")
