# The logging test holds the logger's own lock (a private header).
target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/components/platform/src)
