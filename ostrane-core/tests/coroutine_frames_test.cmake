# The g++ 12 coroutine fault, pinned down under AddressSanitizer (see the test's header).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_executable(coroutine_frames_asan_test ${CMAKE_CURRENT_SOURCE_DIR}/coroutine_frames_asan.cpp)
  target_compile_options(coroutine_frames_asan_test PRIVATE -fsanitize=address -fno-omit-frame-pointer)
  target_link_options(coroutine_frames_asan_test PRIVATE -fsanitize=address)
  target_link_libraries(coroutine_frames_asan_test PRIVATE Boost::system Threads::Threads GTest::gtest GTest::gtest_main)
  gtest_discover_tests(coroutine_frames_asan_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS core)
endif()
