#include "app/hints.h"
#include "app/settings.h"
#include "cli/cli.h"
#include "scan/scan.h"

namespace {

// An argument as every later step sees it: lower-cased, so switch letters and suffixes are
// case-blind.
ShortString LoweredArgument(int i) {
  ShortString argument = Argument(i);
  argument.LowerCase();
  return argument;
}

// Whether an argument is a switch: "-" and "/" are the same.
bool IsSwitch(const ShortString& argument) {
  return !argument.Empty() && (argument[0] == '-' || argument[0] == '/');
}

// Sets the verbosity from the switch's third character, the only one that counts.
void ParseVerbosity(const ShortString& argument) {
  if (argument.Length() < 3 || argument[2] < '0' || argument[2] > '2') ShowHelp();
  Settings.Verbosity = static_cast<std::uint8_t>(argument[2] - '0');
}

}  // namespace

// The count is a plain int: a shell expands wildcards into arguments, so hundreds are ordinary.
void ParseArguments() {
  const int count = ArgumentCount();
  if (count == 0) ShowHelp();
  HintUnquotedPattern();
  // Every switch is applied before the first walk, so the settings hold for every mask.
  for (int i = 1; i <= count; ++i) {
    ShortString argument = LoweredArgument(i);
    if (!IsSwitch(argument)) continue;
    NoteSwitchAsTyped(Argument(i));
    ParseSwitch(argument);
  }
  for (int i = 1; i <= count; ++i) {
    ShortString argument = LoweredArgument(i);
    if (IsSwitch(argument)) continue;
    if (!argument.Empty() && argument[0] == '@') {
      ReadListFile(argument);
    } else {
      NoteMaskAsTyped(Argument(i));
      ScanPath(argument);
    }
  }
}

// Applies one switch to the settings; a letter it does not know shows the help.
void ParseSwitch(const ShortString& argument) {
  if (argument.Length() < 2) ShowHelp();
  const std::string_view value = argument.View().substr(2);
  switch (argument[1]) {
    case 'o': Settings.OutputName = value; break;
    case 'l': Settings.MinSize = ParseSize(value); break;
    case 'p': Settings.MaxSize = ParseSize(value); break;
    case 'v': ParseVerbosity(argument); break;
    default: ShowHelp();
  }
}

// Walks every line of a list file as a mask, exactly as read; lines are never switches.
void ReadListFile(const ShortString& argument) {
  TextInput text;
  IoCheck(OpenTextInput(text, argument.View().substr(1)));
  bool atEnd = false;
  IoCheck(EndOfText(text, atEnd));
  while (!atEnd) {
    ShortString line;
    IoCheck(ReadLine(text, line));
    NoteMaskAsTyped(line);
    ScanPath(line);
    IoCheck(EndOfText(text, atEnd));
  }
  IoCheck(CloseFile(text));
}
