# The command-line player's pure parts, compiled into the suite.
target_sources(${target} PRIVATE
  ${CMAKE_SOURCE_DIR}/tools/orvex-play/clear_key.cpp
  ${CMAKE_SOURCE_DIR}/tools/orvex-play/error_text.cpp
  ${CMAKE_SOURCE_DIR}/tools/orvex-play/play_options.cpp
  ${CMAKE_SOURCE_DIR}/tools/orvex-play/play_session_status.cpp
  ${CMAKE_SOURCE_DIR}/tools/orvex-play/sample_locator.cpp)
target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tools/orvex-play)
