kv_add_gtest(com_variant_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/BstrTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VariantTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VariantChangeTypeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SafeArrayTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OleDateTest.cpp
  LIBS platform_com)
