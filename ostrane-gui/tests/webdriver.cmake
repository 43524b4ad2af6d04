# Whole-program tests driven through WebDriver; only test builds can be driven.
if(OSTRANE_AUTOMATION)
  include(${CMAKE_CURRENT_LIST_DIR}/webdriver/harness.cmake)
  if(TARGET shell_try)
    ostrane_add_webdriver_test(webdriver_shell_check
      SCRIPT ${CMAKE_CURRENT_LIST_DIR}/webdriver/shell_check.test.mjs
      PROGRAM shell_try)
  endif()
endif()
