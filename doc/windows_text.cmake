# Writes a text for the Windows archive with CR LF line ends, which Notepad before 2019 needs to
# show the lines apart; given GROFF, the input is a man page and is rendered as plain text first
# (no bold or underline by backspaces, one page without breaks).
# Usage: cmake -DINPUT=<file> -DOUTPUT=<file> [-DGROFF=<groff>] -P windows_text.cmake
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -Tascii -rcR=1 -P-c -P-b -P-o -P-u ${INPUT}
                  OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE failed)
  if(failed OR NOT errors STREQUAL "")
    message(FATAL_ERROR "${GROFF} cannot render ${INPUT}: ${errors}")
  endif()
else()
  file(READ ${INPUT} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
