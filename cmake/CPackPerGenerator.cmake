# Read by cpack once for every package it makes, with CPACK_GENERATOR naming that package's
# kind. The .deb also takes the files installed as the "debian" component (its lintian
# overrides), which a plain install leaves out.
if(CPACK_GENERATOR STREQUAL "DEB")
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 korvantx_build_dir)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${korvantx_build_dir}" korvantx debian /)
endif()
