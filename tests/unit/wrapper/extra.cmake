# The wrapper's tests drive the C API and the adapter, and read the shared
# library's dynamic symbol table.
target_link_libraries(${target} PRIVATE orvex-wrapper orvex_kanvi)
target_compile_definitions(${target} PRIVATE
  ORVEX_WRAPPER_LIBRARY="$<TARGET_FILE:orvex-wrapper>")
