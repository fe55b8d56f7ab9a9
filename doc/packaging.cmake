# The man page, the language files and the Debian package (cpack -G DEB in the build directory).
# Included by the top CMakeLists.txt after the executable's own install rule.

# Man pages and the changelog are installed compressed, as Debian's policy has them; gzip -n keeps
# the compressed files free of names and times, so that a rebuild gives the same bytes.
set(TWINLYST_COMPRESSED ${CMAKE_BINARY_DIR}/compressed)
set(compressed_files)
foreach(page twinlyst.1 twinlyst-paths.1 changelog)
  add_custom_command(OUTPUT ${TWINLYST_COMPRESSED}/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TWINLYST_COMPRESSED}
    COMMAND sh -c "gzip -9 -n -c \"$0\" >\"$1\"" ${CMAKE_SOURCE_DIR}/doc/${page}
            ${TWINLYST_COMPRESSED}/${page}.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/doc/${page}
    COMMENT "Compressing ${page}"
    VERBATIM)
  list(APPEND compressed_files ${TWINLYST_COMPRESSED}/${page}.gz)
endforeach()
add_custom_target(twinlyst_compressed_docs ALL DEPENDS ${compressed_files})
install(FILES ${TWINLYST_COMPRESSED}/twinlyst.1.gz ${TWINLYST_COMPRESSED}/twinlyst-paths.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The package's own documents, where Debian looks for them; the copyright file is machine-readable.
install(FILES ${TWINLYST_COMPRESSED}/changelog.gz ${CMAKE_SOURCE_DIR}/doc/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/twinlyst)
install(FILES ${CMAKE_SOURCE_DIR}/doc/lintian-overrides RENAME twinlyst
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides)
# Language files are read from NLSPATH\twinlyst.<LANG>; they keep their CR LF line ends.
install(FILES ${CMAKE_SOURCE_DIR}/texts/lang/twinlyst.de DESTINATION ${CMAKE_INSTALL_DATADIR}/twinlyst)

set(TWINLYST_MAINTAINER "Twinlyst developers <twinlyst@example.org>"
    CACHE STRING "Maintainer line of the Debian package")

set(CPACK_PACKAGE_NAME twinlyst)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Twinlyst developers")
set(CPACK_PACKAGE_CONTACT ${TWINLYST_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find files with identical content")
# Each line is shown with a blank before it, and Debian allows 80 characters in all.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Twinlyst walks DOS-style file masks, computes the MD5 digest of every file\n"
  "whose size passes the limits and writes numbered groups of the paths whose\n"
  "contents are equal. It deletes, moves and changes nothing: the report is a\n"
  "list to act on. The companion twinlyst-paths maps a report's paths to the\n"
  "host's files for Linux pipelines, and checks that they are still copies.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
# The executables are stripped as they are linked, before the text block is appended; a strip
# of the finished file would cut the block off.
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
