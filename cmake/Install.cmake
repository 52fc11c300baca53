# What `cmake --install` lays out: the library with its soname, the public
# headers with every header they include, a CMake package (find_package(tvorx4n)
# gives the imported target tvorx4n::tvorx4n), a pkg-config file, and the
# programs orx-sim and orx-regsvr. Installing registers nothing: run
# `orx-regsvr <libdir>/libtvorx4n.so.1` (or with --user) afterwards.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ORX_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/tvorx4n)

target_include_directories(tvorx4n INTERFACE $<INSTALL_INTERFACE:${ORX_INSTALL_INCLUDEDIR}>)
# The COM header needs C++20 (consteval): a C++ client gets it from
# the target, whatever standard the client's project sets. C clients are not
# affected.
target_compile_features(tvorx4n INTERFACE cxx_std_20)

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

# One layout of the installed tree, in three components, split as Debian
# splits a C library: runtime (the library with its soname), tools (orx-sim,
# orx-regsvr) and development (headers, the unversioned link, the CMake and
# pkg-config files). libdir is the library folder under the prefix; the CMake
# package and the .pc file lie below it and find the prefix from where they
# lie. The rest of the arguments go to every install() (EXCLUDE_FROM_ALL).
function(orx_install_layout name runtime tools development libdir)
  set(cmakedir ${libdir}/cmake/tvorx4n)
  install(TARGETS tvorx4n EXPORT tvorx4n${name}Targets
          LIBRARY DESTINATION ${libdir} COMPONENT ${runtime} NAMELINK_COMPONENT ${development} ${ARGN})
  install(TARGETS orx-sim orx-regsvr RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${tools} ${ARGN})
  install(FILES ${ORX_PUBLIC_HEADERS} DESTINATION ${ORX_INSTALL_INCLUDEDIR} COMPONENT ${development} ${ARGN})
  install(FILES ${ORX_COM_HEADERS} DESTINATION ${ORX_INSTALL_INCLUDEDIR}/platform/com COMPONENT ${development}
          ${ARGN})
  install(FILES ${PROJECT_SOURCE_DIR}/platform/visa/VisaCom.h DESTINATION ${ORX_INSTALL_INCLUDEDIR}/platform/visa
          COMPONENT ${development} ${ARGN})
  install(FILES ${PROJECT_SOURCE_DIR}/platform/ivi/VisaTypes.h DESTINATION ${ORX_INSTALL_INCLUDEDIR}/platform/ivi
          COMPONENT ${development} ${ARGN})

  set(out ${PROJECT_BINARY_DIR}/install-${name})
  install(EXPORT tvorx4n${name}Targets FILE tvorx4nTargets.cmake NAMESPACE tvorx4n:: DESTINATION ${cmakedir}
          COMPONENT ${development} ${ARGN})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tvorx4nConfig.cmake.in ${out}/tvorx4nConfig.cmake
                                INSTALL_DESTINATION ${cmakedir})
  write_basic_package_version_file(${out}/tvorx4nConfigVersion.cmake VERSION ${PROJECT_VERSION}
                                   COMPATIBILITY SameMajorVersion)
  install(FILES ${out}/tvorx4nConfig.cmake ${out}/tvorx4nConfigVersion.cmake DESTINATION ${cmakedir}
          COMPONENT ${development} ${ARGN})

  # The .pc file finds its prefix from where it lies, so the tree can move.
  file(RELATIVE_PATH ORX_PC_PREFIX /prefix/${libdir}/pkgconfig /prefix)
  set(ORX_PC_LIBDIR ${libdir})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/tvorx4n.pc.in ${out}/tvorx4n.pc @ONLY)
  install(FILES ${out}/tvorx4n.pc DESTINATION ${libdir}/pkgconfig COMPONENT ${development} ${ARGN})
endfunction()

# `cmake --install`: the library in CMAKE_INSTALL_LIBDIR (lib under
# /usr/local; GNUInstallDirs gives the multiarch folder for a configured
# prefix of /usr).
orx_install_layout(Plain Runtime Tools Development ${CMAKE_INSTALL_LIBDIR})

# The Debian packages install under /usr whatever the build's prefix, so the
# library goes where Debian puts it, the multiarch folder
# (lib/x86_64-linux-gnu). Their components are installed only by name (by
# CPack), never by a plain `cmake --install`.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(ORX_DEB_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(ORX_DEB_LIBDIR lib)
endif()
orx_install_layout(Deb DebRuntime DebTools DebDevelopment ${ORX_DEB_LIBDIR} EXCLUDE_FROM_ALL)

# The Debian packages of the same tree (cpack -G DEB in the build folder),
# made from the Deb components above, under /usr:
#   libtvorx4n1      the library with its soname (its shlibs file names it;
#                    an ldconfig trigger instead of maintainer scripts)
#   tvorx4n-tools    orx-sim and orx-regsvr
#   libtvorx4n-dev   headers, libtvorx4n.so, the CMake package, tvorx4n.pc
# Each has its copyright file and changelog in /usr/share/doc/<package>.
# Their union holds what `cmake --install` lays out, with the library folder
# the multiarch one, and the binaries stripped.
set(ORX_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/cmake/debian)
set(ORX_DEB_RUNTIME libtvorx4n${PROJECT_VERSION_MAJOR})
set(ORX_DEB_TOOLS tvorx4n-tools)
set(ORX_DEB_DEVELOPMENT libtvorx4n-dev)

# The packages' version, and the changelog of a native package, compressed
# as Debian wants it (gzip -9n: no name, no time stamp). Its latest entry
# must be this version.
set(ORX_DEB_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
file(STRINGS ${ORX_DEBIAN_DIR}/changelog ORX_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT ORX_CHANGELOG_TOP MATCHES "^tvorx4n \\(${ORX_DEB_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog: its first entry is '${ORX_CHANGELOG_TOP}', not version "
                      "${ORX_DEB_VERSION}: add an entry for this version at its top")
endif()
find_program(ORX_GZIP gzip REQUIRED)
set(ORX_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/install-Deb/changelog.gz)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORX_DEBIAN_DIR}/changelog)
execute_process(COMMAND ${ORX_GZIP} -9nc INPUT_FILE ${ORX_DEBIAN_DIR}/changelog OUTPUT_FILE ${ORX_CHANGELOG_GZ}
                COMMAND_ERROR_IS_FATAL ANY)
foreach(pair DebRuntime:${ORX_DEB_RUNTIME} DebTools:${ORX_DEB_TOOLS} DebDevelopment:${ORX_DEB_DEVELOPMENT})
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${ORX_DEBIAN_DIR}/copyright ${ORX_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tvorx4n)
set(CPACK_PACKAGE_VENDOR Torvane)
set(CPACK_PACKAGE_CONTACT "Torvane driver team <drivers@torvane.invalid>")
set(CPACK_PACKAGE_VERSION ${ORX_DEB_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL DebRuntime DebTools DebDevelopment)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file for the library's package: what links libtvorx4n.so.1 depends
# on libtvorx4n1 of this version or later.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# Each package's description is its own: a synopsis line and a short
# paragraph (CPack puts CPACK_PACKAGE_DESCRIPTION_SUMMARY before every one of
# them when it is set, so it is not).
set(ORX_DEB_ABOUT "IVI-COM and IVI-C instrument driver for the Torvane Orx4n\nprogrammable DC electronic loads.")

set(CPACK_DEBIAN_DEBRUNTIME_PACKAGE_NAME ${ORX_DEB_RUNTIME})
set(CPACK_DEBIAN_DEBRUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_DEBRUNTIME_DESCRIPTION
    "Torvane Orx4n DC electronic load driver - shared library\n${ORX_DEB_ABOUT}\nThis package holds the library.")
# ldconfig runs through the trigger; CPack would otherwise write a postinst
# and a postrm that call it, and a postrm keeps a removed package in state
# "rc". A postinst or postrm named here that does not exist stops CPack from
# writing its own, and none is packaged (CPack warns that they are missing).
set(CPACK_DEBIAN_DEBRUNTIME_PACKAGE_CONTROL_EXTRA
    "${ORX_DEBIAN_DIR}/triggers;${ORX_DEBIAN_DIR}/none/postinst;${ORX_DEBIAN_DIR}/none/postrm")

set(CPACK_DEBIAN_DEBTOOLS_PACKAGE_NAME ${ORX_DEB_TOOLS})
set(CPACK_COMPONENT_DEBTOOLS_DEPENDS DebRuntime)
set(CPACK_COMPONENT_DEBTOOLS_DESCRIPTION
    "Torvane Orx4n DC electronic load driver - tools\n${ORX_DEB_ABOUT}\nThis package holds the registration tool \
orx-regsvr and the\ninstrument simulator orx-sim.")

set(CPACK_DEBIAN_DEBDEVELOPMENT_PACKAGE_NAME ${ORX_DEB_DEVELOPMENT})
set(CPACK_DEBIAN_DEBDEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEBDEVELOPMENT_DEPENDS DebRuntime)
set(CPACK_COMPONENT_DEBDEVELOPMENT_DESCRIPTION
    "Torvane Orx4n DC electronic load driver - development files\n${ORX_DEB_ABOUT}\nThis package holds the C and \
C++ headers, the CMake package and\nthe pkg-config file.")
include(CPack)
