# Class objects, registration, streams and the dispatcher.
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/component ${CMAKE_CURRENT_BINARY_DIR}/tests/component)

kv_add_gtest(com_class_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/GuidTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RegistrationTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ComponentTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StreamTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StorageTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DispatcherTest.cpp
  LIBS platform_com platform_registry ${CMAKE_DL_LIBS})
# The cross-program tests run these.
add_dependencies(com_class_tests kvregsvr KvTestComponent)

kv_add_gtest(com_qt_dispatcher_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/QtDispatcherTest.cpp
  LIBS platform_com_qt)
