# Read by cpack once for every package it makes, with CPACK_GENERATOR naming that package's
# kind.

# Reproducible packages: every file's time in a package (and the .rpm's build time) is
# SOURCE_DATE_EPOCH where it is set, as Debian's reproducible builds set it, and otherwise
# the time of the source tree's last commit; so two builds of one commit, in any folders,
# give the same packages byte for byte. Without git or a commit, the files' own times.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_KORVANTX_SOURCE_DIR)
  execute_process(
    COMMAND git -C ${CPACK_KORVANTX_SOURCE_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE korvantx_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET RESULT_VARIABLE korvantx_epoch_status)
  if(korvantx_epoch_status EQUAL 0 AND korvantx_epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${korvantx_epoch})
  endif()
endif()

# The .deb also takes the files installed as the "debian" component (its lintian
# overrides), which a plain install leaves out.
if(CPACK_GENERATOR STREQUAL "DEB")
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 korvantx_build_dir)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${korvantx_build_dir}" korvantx debian /)
endif()

# A cross build's .deb: dpkg-shlibdeps reads the program against the cross libraries, whose
# package notes name the cross packages (libgcc-s1-arm64-cross) or the target architecture
# (libc6:arm64); on the target these are the plain libc6, libgcc-s1 and libstdc++6.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_KORVANTX_CROSS_LIBRARIES)
  set(korvantx_shlibs_dir ${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps)
  file(MAKE_DIRECTORY ${korvantx_shlibs_dir}/debian)
  file(TOUCH ${korvantx_shlibs_dir}/debian/control)
  execute_process(
    COMMAND dpkg-shlibdeps -O -l${CPACK_KORVANTX_CROSS_LIBRARIES} ${CPACK_KORVANTX_PROGRAM}
    WORKING_DIRECTORY ${korvantx_shlibs_dir}
    OUTPUT_VARIABLE korvantx_shlibs OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_VARIABLE korvantx_shlibs_errors
    RESULT_VARIABLE korvantx_shlibs_status)
  if(NOT korvantx_shlibs_status EQUAL 0 OR NOT korvantx_shlibs MATCHES "^shlibs:Depends=")
    message(FATAL_ERROR "dpkg-shlibdeps on ${CPACK_KORVANTX_PROGRAM} failed: "
                        "${korvantx_shlibs_errors}")
  endif()
  string(REGEX REPLACE "^shlibs:Depends=" "" korvantx_depends "${korvantx_shlibs}")
  string(REGEX REPLACE "-${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}-cross" "" korvantx_depends
                       "${korvantx_depends}")
  string(REGEX REPLACE ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}" "" korvantx_depends
                       "${korvantx_depends}")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${korvantx_depends}")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
endif()

# The .deb and the .rpm also carry the systemd units (the "systemd" component), which name
# the program by its place in those packages.
if(CPACK_GENERATOR STREQUAL "DEB" OR CPACK_GENERATOR STREQUAL "RPM")
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 korvantx_build_dir)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${korvantx_build_dir}" korvantx systemd /)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
