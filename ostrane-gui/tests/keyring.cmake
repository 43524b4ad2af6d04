# Secret-store tests. They talk to whatever session bus they are given, so they are not
# a *_test.cpp file (no plain gtest discovery): each case runs inside with-keyring.sh,
# which provides a private bus with or without a Secret Service, or no bus at all.
add_executable(keyring_check ${CMAKE_CURRENT_LIST_DIR}/keyring_check.cpp)
target_link_libraries(keyring_check PRIVATE ostrane-gui-lib GTest::gtest GTest::gtest_main)
target_compile_definitions(keyring_check PRIVATE OSTRANE_MARKER_KEY="${OSTRANE_MARKER_KEY}")

set(OSTRANE_KEYRING_WRAPPER ${CMAKE_CURRENT_LIST_DIR}/with-keyring.sh)
foreach(entry
    "secret_service|--secret-service|SecretService.*"
    "no_service|--no-service|NoSecretService.*"
    "hung_service|--no-service|HungSecretService.*"
    "prompting_service|--no-service|PromptingSecretService.*"
    "no_bus|--no-bus|NoSessionBus.*")
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 mode)
  list(GET parts 2 filter)
  add_test(NAME keyring.${name}
    COMMAND sh ${OSTRANE_KEYRING_WRAPPER} ${mode} $<TARGET_FILE:keyring_check>
            --gtest_filter=${filter})
  # A skipped case means the wrapper did not set up its environment: count it as failed.
  set_tests_properties(keyring.${name} PROPERTIES LABELS "gui;keyring" TIMEOUT 120
    FIXTURES_REQUIRED marker_key
    FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]|\\[==========\\] 0 tests")
endforeach()
