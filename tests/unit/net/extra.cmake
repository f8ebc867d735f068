target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/components/tracksource/src)
# The slow resolver replaces getaddrinfo; libcurl's resolver must see it.
target_link_options(${target} PRIVATE -Wl,--export-dynamic-symbol=getaddrinfo)
find_package(ZLIB REQUIRED)
target_link_libraries(${target} PRIVATE ZLIB::ZLIB PkgConfig::CURL)
