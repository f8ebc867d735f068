# The wrapper's tests drive the C API and the adapter, and read the shared
# library's dynamic symbol table.
target_link_libraries(${target} PRIVATE orvex_wrapper_internal orvex_internal)
target_compile_definitions(${target} PRIVATE
  ORVEX_WRAPPER_LIBRARY="$<TARGET_FILE:orvex-wrapper>")
add_dependencies(${target} orvex-wrapper)
