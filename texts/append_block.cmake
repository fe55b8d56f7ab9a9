# Pads the linked executable with zero bytes to a multiple of 512 bytes and appends the text block
# byte for byte, so that the block's marker line starts at an even offset and nothing follows it.
# Usage: cmake -DEXECUTABLE=<file> -DBLOCK=<file> -P append_block.cmake
execute_process(
  COMMAND sh -c "truncate -s %512 \"$0\" && cat \"$1\" >> \"$0\"" "${EXECUTABLE}" "${BLOCK}"
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot append the text block to ${EXECUTABLE}")
endif()
