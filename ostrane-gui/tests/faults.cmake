# The fault suite (label `faults`): the program's feed against faults injected through
# the alert-server double (faults/alert_faults.cpp). One ctest test per case so the long
# ones run beside the rest; the 100 server endings take about 100 x 5 s, so their COST
# makes ctest start them first. The half-open case runs in a network namespace of its
# own (faults/in_netns.sh), where it may drop the server's packets.
add_executable(alert_faults ${CMAKE_CURRENT_LIST_DIR}/faults/alert_faults.cpp)
target_link_libraries(alert_faults PRIVATE ostrane-gui-lib GTest::gtest GTest::gtest_main)
target_compile_definitions(alert_faults PRIVATE OSTRANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  OSTRANE_BINARY_DIR="${PROJECT_BINARY_DIR}")

foreach(entry
    "ws_hundred_closes|AlertFaults.WebSocketHundredClosesAndDrops|900|10000"
    "ws_half_open|AlertFaults.WebSocketHalfOpenConnection|300|5000"
    "ws_unanswered_handshake|AlertFaults.WebSocketUnansweredHandshake|120|100"
    "ws_fragmented|AlertFaults/WebSocketTraffic.*/fragmented|120|10"
    "ws_binary|AlertFaults/WebSocketTraffic.*/binary|120|10"
    "ws_not_utf8|AlertFaults/WebSocketTraffic.*/not_utf8|120|50"
    "ws_oversized|AlertFaults/WebSocketTraffic.*/oversized|120|50"
    "ws_burst_50000|AlertFaults/WebSocketTraffic.*/burst_50000|300|200"
    "quic_reset_mid_message|AlertFaults/QuicTraffic.*/reset_mid_message|120|10"
    "quic_over_the_limit|AlertFaults/QuicTraffic.*/over_the_limit|120|10"
    "quic_silent_server|AlertFaults/QuicTraffic.*/silent_server|180|400"
    "quic_empty_streams|AlertFaults/QuicTraffic.*/empty_streams|180|100")
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 filter)
  list(GET parts 2 timeout)
  list(GET parts 3 cost)
  if(name STREQUAL "ws_half_open")
    add_test(NAME faults.${name}
      COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/faults/in_netns.sh $<TARGET_FILE:alert_faults>
              --gtest_filter=${filter})
  else()
    add_test(NAME faults.${name} COMMAND alert_faults --gtest_filter=${filter})
  endif()
  # A filter that matches nothing must fail, not pass.
  set_tests_properties(faults.${name} PROPERTIES LABELS faults TIMEOUT ${timeout} COST ${cost}
    FAIL_REGULAR_EXPRESSION "\\[==========\\] 0 tests")
endforeach()
