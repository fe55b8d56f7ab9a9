// The companion's messages on standard error and its exit statuses.
#pragma once

#include <initializer_list>
#include <string_view>

constexpr std::string_view ProgramName = "twinlyst-paths";

// The exit statuses, as scripts test them.
enum : int {
  StatusDone = 0,      // every path mapped (and verified)
  StatusSomeLeft = 1,  // some path could not be mapped or verified
  StatusTrouble = 2,   // bad usage, a report that cannot be read, output that cannot be written
};

// Writes one line to standard error at once: the program's name, ": ", the parts and LF.
void Complain(std::initializer_list<std::string_view> parts);
// Complain, followed by the line that points a user at the help.
void ComplainAboutUsage(std::initializer_list<std::string_view> parts);
// Writes one line to standard error at once, without the program's name: the rest of a message.
void Tell(std::initializer_list<std::string_view> parts);
// The line that points a user at the help.
void PointAtHelp();
// A platform error code in the words a message uses.
std::string_view ErrorWords(int code);
