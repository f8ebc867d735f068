# White-box tests of the track source's private helpers.
target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/components/tracksource/src)
