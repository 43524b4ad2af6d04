# Page tests: the real page files in headless Chromium with a stub bridge, plus the pure
# value rules in Node. Needs the ui packages (scripts/npm-install.sh) and Debian's chromium.
find_program(OSTRANE_NODE node)
if(NOT OSTRANE_NODE)
  set(OSTRANE_NODE node)
endif()
add_test(NAME page.chromium
  COMMAND ${OSTRANE_NODE} --test tests/format.test.mjs tests/feedhealth.test.mjs tests/notify.test.mjs tests/modules.test.mjs tests/page.test.mjs tests/feedpage.test.mjs
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/ostrane-gui/ui)
set_tests_properties(page.chromium PROPERTIES LABELS page TIMEOUT 1200)
# The panes under the table, the article dialog and the symbol dossier with its chart.
add_test(NAME page.panes_dossier
  COMMAND ${OSTRANE_NODE} --test tests/panerules.test.mjs tests/panes.test.mjs tests/dossier.test.mjs
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/ostrane-gui/ui)
set_tests_properties(page.panes_dossier PROPERTIES LABELS page TIMEOUT 1200)
# Quiet symbols and spoken alerts.
add_test(NAME page.quiet_speech
  COMMAND ${OSTRANE_NODE} --test tests/quiet.test.mjs tests/speech.test.mjs
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/ostrane-gui/ui)
set_tests_properties(page.quiet_speech PROPERTIES LABELS page TIMEOUT 600)
# The table's keyboard: the row cursor, its keys, the symbol search and the shortcut sheet;
# modal sheets and dialogs, and the focus after a control hides itself.
add_test(NAME page.keys
  COMMAND ${OSTRANE_NODE} --test tests/keys.test.mjs tests/modal.test.mjs
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/ostrane-gui/ui)
set_tests_properties(page.keys PROPERTIES LABELS page TIMEOUT 600)
# The page as a mirror of the core's list: the model's change report, re-reads, the marker
# of new rows and the reader's place.
add_test(NAME page.mirror
  COMMAND ${OSTRANE_NODE} --test tests/mirror.test.mjs
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/ostrane-gui/ui)
set_tests_properties(page.mirror PROPERTIES LABELS page TIMEOUT 600)
# Scan limits, filter presets and watched symbols.
add_test(NAME page.scan_watch
  COMMAND ${OSTRANE_NODE} --test tests/scanfilters.test.mjs tests/watch.test.mjs
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/ostrane-gui/ui)
set_tests_properties(page.scan_watch PROPERTIES LABELS page TIMEOUT 600)
# Keyboard reach, focus marks, the symbol list's keys, roles and names, screen-reader
# announcements.
add_test(NAME page.a11y
  COMMAND ${OSTRANE_NODE} --test tests/a11y.test.mjs
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/ostrane-gui/ui)
set_tests_properties(page.a11y PROPERTIES LABELS page TIMEOUT 600)
