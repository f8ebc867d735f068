# orvex_add_component(<base>
#     [SHARED_NAME <name>]              default: <base>_kanvi
#     SOURCES <file>...
#     [INCLUDE <dir>...]                public headers of the component
#     [INSTALL_INCLUDE <dir>...]        where an installed consumer finds them
#     [INTERNAL_INCLUDE <dir>...]       headers only tests and benchmarks see
#     [PUBLIC_COMPONENTS <base>...]     other components, by base name
#     [PRIVATE_COMPONENTS <base>...]
#     [PUBLIC <target>...]              outside libraries
#     [PRIVATE <target>...]
#     [EXPORT_HEADERS <target>]          headers an installed consumer gets
#     [KEEP_TEMPLATE_EXPORTS])           no local_std.map (a library that has
#                                        a version script of its own)
#
# The sources are compiled once, with hidden visibility, into <base>_objects,
# which become two libraries:
#   <name> (shared)           what applications and the other shared libraries
#                             load; it exports only what the component's
#                             public headers mark with
#                             #pragma GCC visibility push(default);
#   <base>_internal (static)  the same objects for tests, fuzzers and
#                             benchmarks, which reach the internals.
# The shared library links the other components' shared libraries and the
# internal library their internal ones, so a program links one graph or the
# other and never holds two copies of a component's state (its logger, its
# factory seams). In the build tree the shared library passes its PUBLIC
# dependencies on; installed, it passes on only EXPORT_HEADERS, so a consumer
# needs nothing the libraries link.
function(orvex_add_component base)
  cmake_parse_arguments(PARSE_ARGV 1 arg "KEEP_TEMPLATE_EXPORTS"
    "SHARED_NAME;EXPORT_HEADERS"
    "SOURCES;INCLUDE;INSTALL_INCLUDE;INTERNAL_INCLUDE;PUBLIC_COMPONENTS;PRIVATE_COMPONENTS;PUBLIC;PRIVATE")
  set(shared ${base}_kanvi)
  if(arg_SHARED_NAME)
    set(shared ${arg_SHARED_NAME})
  endif()
  set_property(GLOBAL PROPERTY ORVEX_SHARED_NAME_OF_${base} ${shared})

  set(public_shared)
  set(private_shared)
  set(public_internal)
  set(private_internal)
  foreach(dep ${arg_PUBLIC_COMPONENTS})
    get_property(dep_shared GLOBAL PROPERTY ORVEX_SHARED_NAME_OF_${dep})
    list(APPEND public_shared ${dep_shared})
    list(APPEND public_internal ${dep}_internal)
  endforeach()
  foreach(dep ${arg_PRIVATE_COMPONENTS})
    get_property(dep_shared GLOBAL PROPERTY ORVEX_SHARED_NAME_OF_${dep})
    list(APPEND private_shared ${dep_shared})
    list(APPEND private_internal ${dep}_internal)
  endforeach()

  set(include_dirs)
  foreach(dir ${arg_INCLUDE})
    get_filename_component(dir ${dir} ABSOLUTE)
    list(APPEND include_dirs $<BUILD_INTERFACE:${dir}>)
  endforeach()
  foreach(dir ${arg_INSTALL_INCLUDE})
    list(APPEND include_dirs $<INSTALL_INTERFACE:${dir}>)
  endforeach()

  add_library(${base}_objects OBJECT ${arg_SOURCES})
  set_target_properties(${base}_objects PROPERTIES
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${base}_objects
    PUBLIC ${include_dirs} PRIVATE ${arg_INTERNAL_INCLUDE} src)
  # Usage requirements only (include folders, definitions): objects link nothing.
  target_link_libraries(${base}_objects PUBLIC ${arg_PUBLIC} ${public_internal}
    PRIVATE ${arg_PRIVATE} ${private_internal})

  add_library(${shared} SHARED $<TARGET_OBJECTS:${base}_objects>)
  target_include_directories(${shared} PUBLIC ${include_dirs})
  set(build_public)
  foreach(dep ${arg_PUBLIC} ${public_shared})
    list(APPEND build_public $<BUILD_INTERFACE:${dep}>)
  endforeach()
  target_link_libraries(${shared} PUBLIC ${arg_EXPORT_HEADERS} ${build_public}
    PRIVATE ${arg_PRIVATE} ${private_shared})
  if(ORVEX_SANITIZE STREQUAL "")
    # Every symbol a library uses is resolved when it is linked (the
    # sanitizer runtimes live in the executable, hence not there).
    target_link_options(${shared} PRIVATE -Wl,--no-undefined)
  endif()
  if(NOT arg_KEEP_TEMPLATE_EXPORTS)
    target_link_options(${shared} PRIVATE
      -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/local_std.map)
    set_property(TARGET ${shared} APPEND PROPERTY LINK_DEPENDS
      ${PROJECT_SOURCE_DIR}/cmake/local_std.map)
  endif()

  add_library(${base}_internal STATIC $<TARGET_OBJECTS:${base}_objects>)
  target_include_directories(${base}_internal PUBLIC ${include_dirs} ${arg_INTERNAL_INCLUDE})
  target_link_libraries(${base}_internal PUBLIC ${arg_PUBLIC} ${public_internal}
    ${arg_PRIVATE} ${private_internal})
endfunction()
