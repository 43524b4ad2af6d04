# Whole-program tests driven through WebDriver; only test builds can be driven.
if(OSTRANE_AUTOMATION)
  include(${CMAKE_CURRENT_LIST_DIR}/webdriver/harness.cmake)
  if(TARGET shell_try)
    ostrane_add_webdriver_test(webdriver_shell_check
      SCRIPT ${CMAKE_CURRENT_LIST_DIR}/webdriver/shell_check.test.mjs
      PROGRAM shell_try)
  endif()
endif()

if(OSTRANE_AUTOMATION)
  ostrane_add_webdriver_test(webdriver_app_check
    SCRIPT ${CMAKE_CURRENT_LIST_DIR}/webdriver/app_check.test.mjs
    PROGRAM ostrane-gui)
  set_property(TEST webdriver_app_check APPEND PROPERTY ENVIRONMENT
    "XDG_CONFIG_HOME=${PROJECT_BINARY_DIR}/webdriver-config")
endif()

if(OSTRANE_AUTOMATION)
  ostrane_add_webdriver_test(webdriver_dossier_check
    SCRIPT ${CMAKE_CURRENT_LIST_DIR}/webdriver/dossier_check.test.mjs
    PROGRAM ostrane-gui)
  # The chart kit must cope with a page language that is no valid tag.
  set_property(TEST webdriver_dossier_check APPEND PROPERTY ENVIRONMENT
    "XDG_CONFIG_HOME=${PROJECT_BINARY_DIR}/webdriver-dossier-config")
  set_property(TEST webdriver_dossier_check APPEND PROPERTY ENVIRONMENT_MODIFICATION
    "LANG=unset:" "LC_ALL=unset:" "LANGUAGE=unset:" "LC_MESSAGES=unset:")
endif()

if(OSTRANE_AUTOMATION)
  # Script-injection vectors in every record field and every view: nothing may run.
  ostrane_add_webdriver_test(webdriver_injection_check
    SCRIPT ${CMAKE_CURRENT_LIST_DIR}/webdriver/injection_check.test.mjs
    PROGRAM ostrane-gui
    TIMEOUT 600)
  set_property(TEST webdriver_injection_check APPEND PROPERTY ENVIRONMENT
    "XDG_CONFIG_HOME=${PROJECT_BINARY_DIR}/webdriver-injection-config")

  # The key typed in, used, stored and restarted with; then found nowhere but the store.
  ostrane_add_webdriver_test(webdriver_secret_check
    SCRIPT ${CMAKE_CURRENT_LIST_DIR}/webdriver/secret_check.test.mjs
    PROGRAM ostrane-gui
    KEYRING)
endif()

if(OSTRANE_AUTOMATION)
  # Notifications, gap recovery and resume: a fake desktop (notification server, logind)
  # on the session bus, which also serves as the program's system bus.
  ostrane_add_webdriver_test(webdriver_feed_health_check
    SCRIPT ${CMAKE_CURRENT_LIST_DIR}/webdriver/feed_health_check.test.mjs
    PROGRAM ostrane-gui)
  set_property(TEST webdriver_feed_health_check APPEND PROPERTY ENVIRONMENT
    "XDG_CONFIG_HOME=${PROJECT_BINARY_DIR}/webdriver-feed-health-config"
    "OSTRANE_WD_SESSION_AS_SYSTEM_BUS=1")
endif()

if(OSTRANE_AUTOMATION)
  # A session recorded with --record and killed with SIGKILL, then replayed at 20x: the
  # window shows it again, with no network and without touching settings or cache.
  ostrane_add_webdriver_test(webdriver_replay_check
    SCRIPT ${CMAKE_CURRENT_LIST_DIR}/webdriver/replay_check.test.mjs
    PROGRAM ostrane-gui
    TIMEOUT 240)
endif()
