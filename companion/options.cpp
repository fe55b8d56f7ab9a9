#include "companion/options.h"

#include <string_view>

#include "companion/messages.h"
#include "platform/platform.h"

namespace {

enum class Option { Null, Json, Verify, Help, Version };

struct OptionName {
  std::string_view Long;
  char Short;  // 0: none
  Option Which;
};

constexpr OptionName Options[] = {
    {"null", '0', Option::Null}, {"json", 'j', Option::Json},     {"verify", 'c', Option::Verify},
    {"help", 'h', Option::Help}, {"version", 0, Option::Version},
};

constexpr std::string_view HelpText =
    "Usage: twinlyst-paths [OPTION]... [REPORT]\n"
    "Write the host paths of the files that a Twinlyst report groups as copies.\n"
    "With no REPORT, or when REPORT is -, read standard input.\n"
    "\n"
    "  -0, --null     end each path with NUL and each group with one NUL more\n"
    "  -j, --json     write one JSON array of groups, each an array of paths\n"
    "  -c, --verify   digest every file again and keep only the files that still\n"
    "                 have their group's digest; drop groups left with one file\n"
    "  -h, --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Without -0 or --json each path stands on a line of its own and an empty line\n"
    "follows each group. No path of a group is special: the first is no original.\n"
    "Every file left out is named on standard error, with the reason.\n"
    "\n"
    "Exit status: 0 when every path was found (and verified), 1 when some were not,\n"
    "2 for bad usage, a report that cannot be read or output that cannot be written.\n";

// Applies one recognised option; Help and Version end the reading.
OptionsVerdict Apply(Option which, PathsOptions& options) {
  switch (which) {
    case Option::Null: options.Format = OutputFormat::Nul; break;
    case Option::Json: options.Format = OutputFormat::Json; break;
    case Option::Verify: options.Verify = true; break;
    case Option::Help: return OptionsVerdict::Help;
    case Option::Version: return OptionsVerdict::Version;
  }
  return OptionsVerdict::Run;
}

// A long option by its name or an abbreviation that fits only one name; null when none fits.
const OptionName* FindLong(std::string_view name, bool& ambiguous) {
  const OptionName* found = nullptr;
  ambiguous = false;
  for (const OptionName& option : Options) {
    if (option.Long == name) return &option;
    if (option.Long.substr(0, name.size()) != name) continue;
    if (found != nullptr) ambiguous = true;
    found = &option;
  }
  return ambiguous ? nullptr : found;
}

// One "--name" argument (the dashes already taken off).
OptionsVerdict ParseLong(std::string_view arg, PathsOptions& options) {
  std::string_view name = arg.substr(0, arg.find('='));
  bool ambiguous = false;
  const OptionName* option = FindLong(name, ambiguous);
  if (ambiguous) {
    ComplainAboutUsage({"option '--", name, "' is ambiguous"});
    return OptionsVerdict::BadUsage;
  }
  if (option == nullptr) {
    ComplainAboutUsage({"unrecognized option '--", name, "'"});
    return OptionsVerdict::BadUsage;
  }
  if (name.size() != arg.size()) {
    ComplainAboutUsage({"option '--", option->Long, "' doesn't allow an argument"});
    return OptionsVerdict::BadUsage;
  }
  return Apply(option->Which, options);
}

// One "-abc" argument: a cluster of short options (the dash already taken off).
OptionsVerdict ParseShort(std::string_view letters, PathsOptions& options) {
  for (char letter : letters) {
    const OptionName* option = nullptr;
    for (const OptionName& candidate : Options) {
      if (candidate.Short != 0 && candidate.Short == letter) option = &candidate;
    }
    if (option == nullptr) {
      ComplainAboutUsage({"invalid option -- '", std::string_view(&letter, 1), "'"});
      return OptionsVerdict::BadUsage;
    }
    OptionsVerdict verdict = Apply(option->Which, options);
    if (verdict != OptionsVerdict::Run) return verdict;
  }
  return OptionsVerdict::Run;
}

// The one operand: the report's name, "-" for standard input.
OptionsVerdict TakeOperand(std::string_view arg, bool& seen, PathsOptions& options) {
  if (seen) {
    ComplainAboutUsage({"extra operand '", arg, "'"});
    return OptionsVerdict::BadUsage;
  }
  seen = true;
  options.FromStandardInput = arg == "-";
  options.ReportName = options.FromStandardInput ? "" : std::string(arg);
  return OptionsVerdict::Run;
}

// Writes text to standard output and hands it to the host.
int WriteOut(std::string_view text) {
  int code = WriteText(StdOut, text);
  int flushed = FlushOutput(StdOut);
  return code != 0 ? code : flushed;
}

}  // namespace

// Options and the operand may come in any order; "--" ends the options.
OptionsVerdict ParseOptions(int argc, char** argv, PathsOptions& options) {
  bool optionsEnded = false;
  bool operandSeen = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg(argv[i]);
    OptionsVerdict verdict = OptionsVerdict::Run;
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && arg.substr(0, 2) == "--") {
      verdict = ParseLong(arg.substr(2), options);
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      verdict = ParseShort(arg.substr(1), options);
    } else {
      verdict = TakeOperand(arg, operandSeen, options);
    }
    if (verdict != OptionsVerdict::Run) return verdict;
  }
  return OptionsVerdict::Run;
}

int WriteHelp() {
  return WriteOut(HelpText);
}

int WriteVersion() {
  return WriteOut("twinlyst-paths (Twinlyst) " TWINLYST_VERSION "\n");
}
