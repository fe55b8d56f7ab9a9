# Moves a linked executable's debug information into a file of its own and strips the executable.
# It must run before the text block is appended: stripping drops whatever follows the ELF data.
# The executable keeps a debug link to <executable>.debug beside it, where addr2line finds it in
# the build tree. Given DEBUG_ROOT (ELF only), a copy named by the build ID is staged in
# DEBUG_ROOT/.build-id/xx/yyyy.debug, where addr2line finds an installed executable's debug
# information under /usr/lib/debug; a Windows executable has no such place.
# Usage: cmake -DOBJCOPY=<objcopy> -DEXECUTABLE=<file> [-DREADELF=<readelf> -DDEBUG_ROOT=<dir>]
#              -P split_debug.cmake

# Runs one command and ends the build step when it fails.
function(run_or_fail what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(failed)
    message(FATAL_ERROR "${what} failed for ${EXECUTABLE}: ${output}")
  endif()
endfunction()

set(debug_file ${EXECUTABLE}.debug)
run_or_fail("keeping the debug information" ${OBJCOPY} --only-keep-debug ${EXECUTABLE} ${debug_file})
run_or_fail("stripping" ${OBJCOPY} --strip-all --remove-section=.comment
            --add-gnu-debuglink=${debug_file} ${EXECUTABLE})
if(NOT DEBUG_ROOT)
  return()
endif()

execute_process(COMMAND ${READELF} -n ${EXECUTABLE} OUTPUT_VARIABLE notes RESULT_VARIABLE failed)
string(REGEX MATCH "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)" found "${notes}")
if(failed OR NOT found)
  message(FATAL_ERROR "no build ID in ${EXECUTABLE}; the linker must be asked for --build-id")
endif()
# The staging directory holds this build's file only, so an install never ships a stale one.
file(REMOVE_RECURSE ${DEBUG_ROOT})
file(MAKE_DIRECTORY ${DEBUG_ROOT}/.build-id/${CMAKE_MATCH_1})
file(COPY_FILE ${debug_file} ${DEBUG_ROOT}/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug)
