# The slow resolver replaces getaddrinfo; libcurl's resolver must see it.
target_link_options(${target} PRIVATE -Wl,--export-dynamic-symbol=getaddrinfo)
