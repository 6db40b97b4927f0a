# Installing and packaging: the program, its manual and man page, the licence and the sample
# board; CPack makes a .deb and a .tar.gz of the same files.
include(GNUInstallDirs)

install(TARGETS korvantx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The compilers' version notes (.comment) serve nobody in the program, and the package check
# (lintian) asks for them to go; strip, as CPack runs it, leaves them, so they go after the link.
if(CMAKE_OBJCOPY AND UNIX AND NOT APPLE)
  add_custom_command(TARGET korvantx POST_BUILD
                     COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:korvantx>
                     VERBATIM)
endif()
install(FILES doc/KORVANTX.DOC DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The sample board as the source tree holds it, without anything a trial run left there: the
# catalogue, and the hidden files of a run under way or killed (its lock file, its new
# catalogue). No file of the board begins with ".".
install(DIRECTORY examples/bbs DESTINATION ${CMAKE_INSTALL_DATADIR}/korvantx/examples
        PATTERN MASTER.CAT EXCLUDE PATTERN ".*" EXCLUDE)

# Man page and changelog go in gzipped (best compression, no name or time stamp in the header,
# as Debian wants them); where gzip is missing the man page goes in as it is.
find_program(KORVANTX_GZIP gzip)
if(KORVANTX_GZIP)
  set(KORVANTX_GZIPPED ${CMAKE_CURRENT_BINARY_DIR}/gz)
  add_custom_command(
    OUTPUT ${KORVANTX_GZIPPED}/korvantx.1.gz ${KORVANTX_GZIPPED}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KORVANTX_GZIPPED}
    COMMAND ${KORVANTX_GZIP} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/doc/korvantx.1 > ${KORVANTX_GZIPPED}/korvantx.1.gz
    COMMAND ${KORVANTX_GZIP} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog > ${KORVANTX_GZIPPED}/changelog.gz
    DEPENDS doc/korvantx.1 packaging/changelog
    VERBATIM)
  add_custom_target(korvantx_gzipped_docs ALL
                    DEPENDS ${KORVANTX_GZIPPED}/korvantx.1.gz ${KORVANTX_GZIPPED}/changelog.gz)
  install(FILES ${KORVANTX_GZIPPED}/korvantx.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${KORVANTX_GZIPPED}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES doc/korvantx.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES packaging/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The nightly run the systemd way: one instance of the service and of the timer per board
# (korvantx@NAME). Only the .deb and the .rpm carry them (see CPackPerGenerator.cmake): they
# install the program as /usr/bin/korvantx, the path the service runs.
set(KORVANTX_UNIT_PROGRAM /usr/${CMAKE_INSTALL_BINDIR}/korvantx)
configure_file(packaging/korvantx@.service.in ${CMAKE_CURRENT_BINARY_DIR}/systemd/korvantx@.service
               @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/systemd/korvantx@.service packaging/korvantx@.timer
        DESTINATION lib/systemd/system COMPONENT systemd EXCLUDE_FROM_ALL)
# Read by lintian when it checks the .deb; each override says why the tag does not apply.
# Only the .deb carries it (see CPackPerGenerator.cmake): a plain install or the tarball has
# no use for it.
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME korvantx COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME korvantx)
set(CPACK_PACKAGE_VENDOR "korvantx developers")
set(CPACK_PACKAGE_CONTACT "korvantx developers <korvantx@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file catalogue builder for bulletin-board systems")
set(CPACK_PACKAGE_DESCRIPTION
    "korvantx walks the file areas named in a BBS pointer file, proves that every\n"
    "listed file can be opened, looks up its date and size and writes one\n"
    "fixed-column line per file into MASTER.CAT, byte for byte as the DOS\n"
    "KORVANTELIX catalog maker wrote it. DOS drives are mapped onto host folders.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(NOT WIN32 AND NOT CPACK_GENERATOR)
  set(CPACK_GENERATOR DEB TGZ)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A cross build (cmake/aarch64-linux-gnu.cmake, cmake/arm-linux-gnueabihf.cmake) makes the
# package of its target, korvantx_<version>_arm64.deb or _armhf.deb. Its dependencies are
# found by CPackPerGenerator.cmake in the target's libraries that Debian's cross compiler
# comes with (/usr/<triple>/lib), where CPack's own search would look for the host's.
if(CMAKE_CROSSCOMPILING AND KORVANTX_CROSS_TRIPLE)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
  else()
    message(FATAL_ERROR "No Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  set(CPACK_KORVANTX_CROSS_LIBRARIES /usr/${KORVANTX_CROSS_TRIPLE}/lib)
  set(CPACK_KORVANTX_PROGRAM ${CMAKE_CURRENT_BINARY_DIR}/korvantx)
endif()

# The .rpm (`cpack -G RPM`; rpmbuild comes in Debian's package rpm): the same files as the
# .deb, its dependencies found by rpmbuild, from a build recipe of our own (no deprecated
# Group, no URL: there is no home page), the licence marked as one.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_USER_BINARY_SPECFILE ${CMAKE_CURRENT_SOURCE_DIR}/packaging/korvantx.rpm.in)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_COMPRESSION_TYPE xz)
set(CPACK_RPM_USER_FILELIST "%license /usr/${CMAKE_INSTALL_DOCDIR}/copyright")
# The folders every system has are not the package's (systemd's own among them); nor are
# rpmbuild's links of the program's build id under /usr/lib/.build-id, which the .deb does
# not carry either.
list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1
     /usr/lib/systemd /usr/lib/systemd/system)
# With SOURCE_DATE_EPOCH set (CPackPerGenerator.cmake sets it from the last commit), the
# build time and every file's time are that moment, and the build host a fixed name, so two
# builds of one commit give the same .rpm.
string(JOIN "\n" CPACK_RPM_SPEC_MORE_DEFINE
       "%define _build_id_links none"
       "%define use_source_date_epoch_as_buildtime 1"
       "%define clamp_mtime_to_source_date_epoch 1"
       "%define _buildhost reproducible")

# The .rpm's changelog is packaging/changelog, the .deb's, in the form rpm reads: for every
# entry "* Tue Dec 22 2026 NAME <MAIL> - VERSION-1" and its items as "- ...".
# (Read as a list of lines, each ";" held as a control byte the file never holds.)
file(READ packaging/changelog korvantx_changelog)
string(ASCII 26 korvantx_semicolon)
string(REPLACE ";" "${korvantx_semicolon}" korvantx_changelog "${korvantx_changelog}")
string(REPLACE "\n" ";" korvantx_changelog_lines "${korvantx_changelog}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog)
set(korvantx_rpm_changelog "")
set(korvantx_rpm_items "")
foreach(line IN LISTS korvantx_changelog_lines)
  if(line MATCHES "^korvantx \\(([^)]+)\\)")
    set(korvantx_entry_version ${CMAKE_MATCH_1})
  elseif(line MATCHES "^  \\* (.*)$")
    string(APPEND korvantx_rpm_items "- ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^    (.*)$")
    string(APPEND korvantx_rpm_items "  ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^ -- (.+>)  ([A-Z][a-z][a-z]), 0?([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
    if(korvantx_rpm_changelog)
      string(APPEND korvantx_rpm_changelog "\n")
    endif()
    string(APPEND korvantx_rpm_changelog
           "* ${CMAKE_MATCH_2} ${CMAKE_MATCH_4} ${CMAKE_MATCH_3} ${CMAKE_MATCH_5} ${CMAKE_MATCH_1}"
           " - ${korvantx_entry_version}-1\n${korvantx_rpm_items}")
    set(korvantx_rpm_items "")
  elseif(NOT line STREQUAL "")
    message(FATAL_ERROR "packaging/changelog: a line of no known form: ${line}")
  endif()
endforeach()
if(NOT korvantx_rpm_changelog)
  message(FATAL_ERROR "packaging/changelog holds no entry")
endif()
string(REPLACE "${korvantx_semicolon}" ";" korvantx_rpm_changelog "${korvantx_rpm_changelog}")
string(REPLACE "%" "%%" korvantx_rpm_changelog "${korvantx_rpm_changelog}")  # no macro in it
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/rpm-changelog "${korvantx_rpm_changelog}")
set(CPACK_RPM_CHANGELOG_FILE ${CMAKE_CURRENT_BINARY_DIR}/rpm-changelog)

set(CPACK_KORVANTX_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackPerGenerator.cmake)

include(CPack)
