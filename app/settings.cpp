/*
 * Defines the run-wide state and the help exit.
 */
#include "app/settings.h"

#include "texts/texts.h"

RunSettings Settings;
// Run creates the list before it parses arguments.
ItemList* FileList = nullptr;

void ShowHelp() {
  IoCheck(WriteText(StdOut, HelpText));
  IoCheck(WriteLineEnd(StdOut));
  EndProgram(0);
}
