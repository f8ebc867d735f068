# The C interface's handle internals (c_player.h) and the wrapper suite's mock.
target_link_libraries(${target} PRIVATE orvex_c_internal orvex_internal)
