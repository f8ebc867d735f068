target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/dashorvex/include_internal)
target_link_libraries(${target} PRIVATE dashorvex_internal)
