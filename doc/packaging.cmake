# The man page, the language files and the Debian package (cpack -G DEB in the build directory).
# Included by the top CMakeLists.txt after the executable's own install rule.

install(FILES ${CMAKE_SOURCE_DIR}/doc/twinlyst.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Language files are read from NLSPATH\twinlyst.<LANG>; they keep their CR LF line ends.
install(FILES ${CMAKE_SOURCE_DIR}/texts/lang/twinlyst.de DESTINATION ${CMAKE_INSTALL_DATADIR}/twinlyst)

set(TWINLYST_MAINTAINER "Twinlyst developers <twinlyst@example.org>"
    CACHE STRING "Maintainer line of the Debian package")

set(CPACK_PACKAGE_NAME twinlyst)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Twinlyst developers")
set(CPACK_PACKAGE_CONTACT ${TWINLYST_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find files with identical content")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Twinlyst walks DOS-style file masks, computes the MD5 digest of every file whose\n"
  "size passes the limits and writes numbered groups of the paths whose contents are\n"
  "equal. It deletes, moves and changes nothing: the report is a list to act on.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
# The text block is appended after the linker's output; strip would cut it off.
set(CPACK_STRIP_FILES OFF)

set(CPACK_DEBIAN_PACKAGE_NAME twinlyst)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TWINLYST_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies come from the libraries the executable links against (libssl3 for libcrypto on
# Debian 12); without dpkg-shlibdeps they are named here.
find_program(TWINLYST_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TWINLYST_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libssl3 (>= 3.0.0)")
endif()

set(CPACK_GENERATOR DEB)
include(CPack)

if(TWINLYST_TESTS)
  # Installs into a temporary prefix (and packages, where the Debian tools are at hand) and checks
  # the installed files; it needs the built executable.
  add_test(NAME packaging_install
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/packaging/check_install.sh ${CMAKE_BINARY_DIR})
  # Run alone: cpack builds the "all" target first, which must not relink under other tests.
  set_tests_properties(packaging_install PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
endif()
