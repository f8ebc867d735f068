# The generic player directly, through the C wrapper, and the host example
# program run as a child process.
target_link_libraries(${target} PRIVATE orvex_wrapper_internal orvex_internal)
add_dependencies(${target} orvex-host-example)
target_compile_definitions(${target} PRIVATE
  ORVEX_HOST_EXAMPLE="$<TARGET_FILE:orvex-host-example>")
