# What `cmake --install` lays out: the library with its soname, the public
# headers with every header they include, a CMake package (find_package(tvorx4n)
# gives the imported target tvorx4n::tvorx4n), a pkg-config file, and the
# programs orx-sim and orx-regsvr. Installing registers nothing: run
# `orx-regsvr <libdir>/libtvorx4n.so` (or with --user) afterwards.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ORX_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/tvorx4n)
set(ORX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/tvorx4n)

target_include_directories(tvorx4n INTERFACE $<INSTALL_INTERFACE:${ORX_INSTALL_INCLUDEDIR}>)
# The COM header needs C++20 (consteval): a C++ client gets it from
# the target, whatever standard the client's project sets. C clients are not
# affected.
target_compile_features(tvorx4n INTERFACE cxx_std_20)

# Three components, three Debian packages, split as Debian splits a C library:
# Runtime (the library with its soname), Tools (orx-sim, orx-regsvr) and
# Development (headers, the unversioned link, the CMake and pkg-config files).
install(TARGETS tvorx4n EXPORT tvorx4nTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development)
install(TARGETS orx-sim orx-regsvr RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)

# The public headers: the C header and the COM header made from the .def files
# beside them, and what they include of the COM runtime (which the library
# exports) and of VISA-COM (IFormattedIO488 of direct I/O).
# The C header installed is the one generated from the lists (tools/cheader),
# where each function stands as a plain prototype; include/tvorx4n.h, which
# declares them through the row macros, serves the library's own build.
file(GLOB ORX_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/include/*.h ${PROJECT_SOURCE_DIR}/include/*.def)
list(REMOVE_ITEM ORX_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/include/tvorx4n.h)
list(APPEND ORX_PUBLIC_HEADERS ${ORX_C_HEADER})
file(GLOB ORX_COM_HEADERS ${PROJECT_SOURCE_DIR}/platform/com/*.h)
install(FILES ${ORX_PUBLIC_HEADERS} DESTINATION ${ORX_INSTALL_INCLUDEDIR} COMPONENT Development)
install(FILES ${ORX_COM_HEADERS} DESTINATION ${ORX_INSTALL_INCLUDEDIR}/platform/com COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/platform/visa/VisaCom.h DESTINATION ${ORX_INSTALL_INCLUDEDIR}/platform/visa
        COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/platform/ivi/VisaTypes.h DESTINATION ${ORX_INSTALL_INCLUDEDIR}/platform/ivi
        COMPONENT Development)

install(EXPORT tvorx4nTargets NAMESPACE tvorx4n:: DESTINATION ${ORX_INSTALL_CMAKEDIR} COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tvorx4nConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/tvorx4nConfig.cmake INSTALL_DESTINATION ${ORX_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tvorx4nConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tvorx4nConfig.cmake ${PROJECT_BINARY_DIR}/tvorx4nConfigVersion.cmake
        DESTINATION ${ORX_INSTALL_CMAKEDIR} COMPONENT Development)

# The .pc file finds its prefix from where it lies, so the tree can move.
file(RELATIVE_PATH ORX_PC_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/tvorx4n.pc.in ${PROJECT_BINARY_DIR}/tvorx4n.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tvorx4n.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

# The Debian packages of the same tree (cpack -G DEB in the build folder):
#   libtvorx4n1      the library with its soname (declares it in shlibs, runs ldconfig)
#   tvorx4n-tools    orx-sim and orx-regsvr
#   libtvorx4n-dev   headers, libtvorx4n.so, the CMake package, tvorx4n.pc
# Their union holds exactly what `cmake --install` lays out. The binaries are
# stripped.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tvorx4n)
set(CPACK_PACKAGE_VENDOR Torvane)
set(CPACK_PACKAGE_CONTACT "Torvane driver team <drivers@torvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "IVI-COM and IVI-C driver for the Torvane Orx4n programmable DC electronic loads")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Tools Development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtvorx4n${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY} (shared library)")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME tvorx4n-tools)
set(CPACK_COMPONENT_TOOLS_DEPENDS Runtime)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY} (registration tool and instrument simulator)")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtvorx4n-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY} (headers, CMake and pkg-config files)")
include(CPack)
