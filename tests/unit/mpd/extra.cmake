# White-box tests of the DASH engine's manifest folder (private headers).
target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/components/tracksource/src)
