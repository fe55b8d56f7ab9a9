/*
 * Holds the settings that argument parsing fills, and the help that cuts parsing short.
 */
#include "app/settings.h"

#include "app/hints.h"
#include "texts/texts.h"

RunSettings Settings;

void ShowHelp() {
  HintSwitchTakenForPath();
  IoCheck(WriteText(StdOut, HelpText));
  IoCheck(WriteLineEnd(StdOut));
  EndProgram(0);
}
