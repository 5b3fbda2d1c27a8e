# The standard font object.
kv_add_gtest(com_font_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StdFontTest.cpp
  LIBS platform_com platform_com_module)
