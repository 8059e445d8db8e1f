# The survey program's pure parts: the pair check, the report page and the
# check of a folder of mailed files, as lvp_survey_check, in both kinds of
# build (the native tests and the fuzz target use the same sources). Included
# by the top CMakeLists.txt; another include (survey/CMakeLists.txt) is a no-op.
include_guard(GLOBAL)
add_library(lvp_survey_check STATIC
  ${CMAKE_CURRENT_LIST_DIR}/PairCheck.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CheckFolder.cpp)
target_include_directories(lvp_survey_check PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(lvp_survey_check PUBLIC lvp_media)
if(CMAKE_CROSSCOMPILING)
  # The tree's narrow literals are Windows-1251 for the dialogs; the page and
  # the console lines of this library are UTF-8 (the program converts for the
  # console).
  target_compile_options(lvp_survey_check PRIVATE -fexec-charset=UTF-8)
endif()
