# Included by CTest after the discovered tests of dialogs_tests: gives each of
# them both locks. (gtest_discover_tests splits a list given to PROPERTIES, so
# RESOURCE_LOCK "gui;mediaparser-progid" there would keep only "gui".)
if(dialogs_tests_TESTS)
  set_tests_properties(${dialogs_tests_TESTS} PROPERTIES RESOURCE_LOCK "gui;mediaparser-progid")
endif()
