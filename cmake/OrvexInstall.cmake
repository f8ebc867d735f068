# What `cmake --install` puts under the prefix, and the package files that let
# another project use it: find_package(Orvex) or pkg-config orvex / orvex-wrapper.
# Included from the top level after every library target exists.
include(CMakePackageConfigHelpers)

# Every shared library is installed and exported. A consumer names the
# player, the wrapper or the C API; the component libraries come along as what those
# load, and every library keeps what it links (GStreamer, jsoncpp, libcurl,
# libxml2) to itself.
set(ORVEX_SHARED_LIBRARIES
  orvexplatform_kanvi orvexcore_kanvi tracksource_kanvi orvex_kanvi dashorvex_kanvi orvex-wrapper
  orvex-c)
set_target_properties(dashorvex_kanvi PROPERTIES EXPORT_NAME dashorvex)
set_target_properties(orvex-wrapper PROPERTIES EXPORT_NAME wrapper)
set_target_properties(orvex-c PROPERTIES EXPORT_NAME c)
set_target_properties(orvex_headers PROPERTIES EXPORT_NAME headers)
set_target_properties(orvexplatform_kanvi PROPERTIES EXPORT_NAME platform)
set_target_properties(orvexcore_kanvi PROPERTIES EXPORT_NAME core)
set_target_properties(tracksource_kanvi PROPERTIES EXPORT_NAME tracksource)
set_target_properties(orvex_kanvi PROPERTIES EXPORT_NAME generic)

# While the major version is 0 every minor release may break the ABI, so the
# soname carries the minor too (libdashorvex_kanvi.so.0.1).
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(ORVEX_SOVERSION 0.${PROJECT_VERSION_MINOR})
else()
  set(ORVEX_SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

foreach(lib ${ORVEX_SHARED_LIBRARIES})
  set_target_properties(${lib} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${ORVEX_SOVERSION}
    # The libraries find each other beside themselves wherever the prefix is.
    INSTALL_RPATH "$ORIGIN")
endforeach()

# orvex-play finds its libraries relative to itself, never in the build tree.
file(RELATIVE_PATH ORVEX_BIN_TO_LIB
  ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
if(TARGET orvex-play)
  set_target_properties(orvex-play PROPERTIES INSTALL_RPATH "$ORIGIN/${ORVEX_BIN_TO_LIB}")
endif()

install(TARGETS ${ORVEX_SHARED_LIBRARIES} orvex_headers
  EXPORT OrvexTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET orvex-play)
  install(TARGETS orvex-play RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The sample orvex-play plays when given nothing.
  install(DIRECTORY samples/sample DESTINATION ${CMAKE_INSTALL_DATADIR}/orvex)
endif()

install(DIRECTORY include/orvex DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_BINARY_DIR}/include/orvex/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvex)
install(FILES orvex-wrapper/inc/orvex_wrapper.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvex/wrapper)
# The Clear Key service's C API, which an application gives licenses through.
install(FILES components/platform/include/platform/clearkey.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/platform)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orvex)
# The player's resource folder: the platform library finds it from its own
# place, so the configuration file and the catch-up rules are read there.
configure_file(cmake/orvex.ini.in ${PROJECT_BINARY_DIR}/orvex.ini @ONLY)
install(FILES dashorvex/res/dashorvex.json ${PROJECT_BINARY_DIR}/orvex.ini
  DESTINATION ${CMAKE_INSTALL_DATADIR}/orvex/video_player_ruvion)
install(FILES components/platform/include/platform/host_log.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvex/platform)

# CMake package: Orvex::dashorvex, Orvex::wrapper and Orvex::c, which need
# only the Boost headers (Orvex::headers; the C API not even those).
set(ORVEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Orvex)
install(EXPORT OrvexTargets NAMESPACE Orvex:: DESTINATION ${ORVEX_CMAKE_DIR})
configure_package_config_file(cmake/OrvexConfig.cmake.in
  ${PROJECT_BINARY_DIR}/OrvexConfig.cmake INSTALL_DESTINATION ${ORVEX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OrvexConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  # Matches the soname rule above: 0.x releases are only compatible within a minor.
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/OrvexConfig.cmake ${PROJECT_BINARY_DIR}/OrvexConfigVersion.cmake
  DESTINATION ${ORVEX_CMAKE_DIR})

# pkg-config: relocatable (the prefix is found from the .pc file's own place).
# The public headers need only Boost, whose headers have no .pc file of their
# own; what the libraries link stays theirs (shared libraries carry their
# dependencies), so nothing else is required.
set(ORVEX_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH ORVEX_PC_PREFIX_FROM_PCDIR
  ${CMAKE_INSTALL_PREFIX}/${ORVEX_PC_DIR} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ORVEX_PC_PREFIX_FROM_PCDIR "${ORVEX_PC_PREFIX_FROM_PCDIR}")
set(ORVEX_PC_BOOST_CFLAGS "")
foreach(dir ${Boost_INCLUDE_DIRS})
  if(NOT dir IN_LIST CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    string(APPEND ORVEX_PC_BOOST_CFLAGS " -I${dir}")
  endif()
endforeach()
foreach(pc orvex orvex-wrapper orvex-c)
  configure_file(cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${ORVEX_PC_DIR})
endforeach()
