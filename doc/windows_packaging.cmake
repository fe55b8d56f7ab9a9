# The release archive for Windows (cpack -G ZIP in the build directory): twinlyst.exe with its
# text block, twinlyst-paths.exe, the German language file, a README for Windows users, the
# license and both manuals as plain text, all in one folder. The texts get CR LF line ends (doc/windows_text.cmake); the
# language file has them already.
install(FILES ${CMAKE_SOURCE_DIR}/texts/lang/twinlyst.de DESTINATION .)

set(TWINLYST_WINDOWS_TEXTS ${CMAKE_BINARY_DIR}/windows-texts)
find_program(TWINLYST_GROFF groff)
if(NOT TWINLYST_GROFF)
  message(WARNING "groff is missing: the Windows archive is packed without its manual")
endif()
set(windows_texts)
# Each text as: the name in the archive, the source, and whether it is a man page.
foreach(text README.txt:doc/README-windows.txt:0 LICENSE.txt:LICENSE:0
             twinlyst-manual.txt:doc/twinlyst.1:1
             twinlyst-paths-manual.txt:doc/twinlyst-paths.1:1)
  string(REPLACE ":" ";" parts ${text})
  list(GET parts 0 name)
  list(GET parts 1 source)
  list(GET parts 2 manual)
  set(groff)
  if(manual)
    if(NOT TWINLYST_GROFF)
      continue()
    endif()
    set(groff -DGROFF=${TWINLYST_GROFF})
  endif()
  add_custom_command(OUTPUT ${TWINLYST_WINDOWS_TEXTS}/${name}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_SOURCE_DIR}/${source}
            -DOUTPUT=${TWINLYST_WINDOWS_TEXTS}/${name} ${groff}
            -P ${CMAKE_SOURCE_DIR}/doc/windows_text.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/${source} ${CMAKE_SOURCE_DIR}/doc/windows_text.cmake
    COMMENT "Writing ${name} for Windows"
    VERBATIM)
  list(APPEND windows_texts ${TWINLYST_WINDOWS_TEXTS}/${name})
endforeach()
add_custom_target(twinlyst_windows_texts ALL DEPENDS ${windows_texts})
install(FILES ${windows_texts} DESTINATION .)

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
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/packaging/check_zip.sh ${CMAKE_BINARY_DIR}
                   ${CMAKE_OBJDUMP})
  # Run alone: cpack builds the "all" target first, which must not relink under other tests.
  set_tests_properties(packaging_zip PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
endif()
