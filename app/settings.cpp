#include "app/settings.h"

#include "texts/texts.h"

RunSettings Settings;

void ShowHelp() {
  IoCheck(WriteText(StdOut, HelpText));
  IoCheck(WriteLineEnd(StdOut));
  EndProgram(0);
}
