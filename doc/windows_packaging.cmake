# The release archive for Windows (cpack -G ZIP in the build directory): twinlyst.exe with its
# text block, the German language file and a README for Windows users, all in one folder.
install(FILES ${CMAKE_SOURCE_DIR}/texts/lang/twinlyst.de DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/doc/README-windows.txt DESTINATION . RENAME README.txt)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

set(CPACK_PACKAGE_NAME twinlyst)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Twinlyst developers")
set(CPACK_SYSTEM_NAME windows-x64)
# The text block is appended after the linker's output; strip would cut it off.
set(CPACK_STRIP_FILES OFF)
set(CPACK_GENERATOR ZIP)
include(CPack)

if(TWINLYST_TESTS)
  # Packs the archive and checks what it holds; it needs the built executable.
  add_test(NAME packaging_zip
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/packaging/check_zip.sh ${CMAKE_BINARY_DIR})
  # Run alone: cpack builds the "all" target first, which must not relink under other tests.
  set_tests_properties(packaging_zip PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
endif()
