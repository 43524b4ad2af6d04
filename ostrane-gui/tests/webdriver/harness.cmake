# ostrane_add_webdriver_test(<name> SCRIPT <test.mjs> PROGRAM <target> [ARGS <arg>...]
#                            [KEYRING] [TIMEOUT <seconds>])
# Registers a whole-program test: run.sh starts a D-Bus session, Xvfb, WebKitWebDriver
# and then the node:test file, which starts PROGRAM through wd_client.mjs. Screenshots
# and logs go to <build>/artifacts. KEYRING adds an unlocked Secret Service.
include_guard(GLOBAL)

function(ostrane_add_webdriver_test name)
  cmake_parse_arguments(ARG "KEYRING" "SCRIPT;PROGRAM;TIMEOUT" "ARGS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 180)
  endif()
  set(env "OSTRANE_ARTIFACTS_DIR=${PROJECT_BINARY_DIR}/artifacts")
  # run.sh scans the run's home (but its secret store), its logs and page documents.
  list(APPEND env "OSTRANE_MARKER_KEY_HEAD=${OSTRANE_MARKER_KEY_HEAD}"
       "OSTRANE_MARKER_KEY_TAIL=${OSTRANE_MARKER_KEY_TAIL}")
  if(ARG_KEYRING)
    list(APPEND env "OSTRANE_WD_KEYRING=1")
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/run.sh ${ARG_SCRIPT} $<TARGET_FILE:${ARG_PROGRAM}>
            ${ARG_ARGS})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "${env}"
    LABELS webdriver
    FIXTURES_REQUIRED marker_key
    TIMEOUT ${ARG_TIMEOUT})
endfunction()
