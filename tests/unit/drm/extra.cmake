# The decryption core and the element are internal to the core library.
target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/components/orvexcore/src)
