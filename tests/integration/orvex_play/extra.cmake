# Runs the command-line player itself, on the bundled sample.
add_dependencies(${target} orvex-play)
target_compile_definitions(${target} PRIVATE
  ORVEX_SAMPLE_DIR="${CMAKE_SOURCE_DIR}/samples/sample")
