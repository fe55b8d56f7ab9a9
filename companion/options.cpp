#include "companion/options.h"

#include <getopt.h>

#include <string_view>

#include "companion/messages.h"
#include "platform/platform.h"

namespace {

// The values getopt_long gives for the options without a short form.
enum : int {
  OptVersion = 256,
  OptKeep,
  OptKeepUnder,
  OptOmitKept,
  OptRemove,
  OptLink,
  OptDedupe,
  OptAllowMetadataMix,
  OptOnlyUnder,
  OptEmpty,
};

// Leading ':' makes a missing argument ':' rather than '?', so that it has a message of its own.
constexpr char ShortOptions[] = ":0jchnm";

constexpr option LongOptions[] = {
    {"null", no_argument, nullptr, '0'},
    {"json", optional_argument, nullptr, 'j'},
    {"verify", no_argument, nullptr, 'c'},
    {"summary", no_argument, nullptr, 'm'},
    {"omit-kept", no_argument, nullptr, OptOmitKept},
    {"keep", required_argument, nullptr, OptKeep},
    {"keep-under", required_argument, nullptr, OptKeepUnder},
    {"only-under", required_argument, nullptr, OptOnlyUnder},
    {"remove", no_argument, nullptr, OptRemove},
    {"link", no_argument, nullptr, OptLink},
    {"dedupe", no_argument, nullptr, OptDedupe},
    {"dry-run", no_argument, nullptr, 'n'},
    {"empty", no_argument, nullptr, OptEmpty},
    {"allow-metadata-mix", no_argument, nullptr, OptAllowMetadataMix},
    // The name before extended attributes counted too.
    {"allow-owner-mix", no_argument, nullptr, OptAllowMetadataMix},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OptVersion},
    {nullptr, 0, nullptr, 0},
};

constexpr std::string_view HelpText =
    "Usage: twinlyst-paths [OPTION]... [REPORT]\n"
    "Write the host paths of the files that a Twinlyst report groups as copies,\n"
    "or remove the copies, or replace them by links to the file kept.\n"
    "With no REPORT, or when REPORT is -, read standard input.\n"
    "\n"
    "  -0, --null            end each path with NUL and each group with one NUL more\n"
    "  -j, --json[=FORM]     write one JSON array of groups; FORM 'paths' (the\n"
    "                        default): each group an array of paths; 'sizes': of\n"
    "                        objects with each file's path and size\n"
    "  -c, --verify          digest every file again and keep only the files that\n"
    "                        still have their group's digest; drop groups left\n"
    "                        with one file\n"
    "  -m, --summary         write only how many groups and copies there are and\n"
    "                        how many bytes the copies take\n"
    "      --omit-kept       write every path of a group but the one kept\n"
    "\n"
    "Which file of a group is kept:\n"
    "      --keep=RULE       'first' (the default): the first the report names;\n"
    "                        'oldest', 'newest': by modification time; 'shortest':\n"
    "                        the shortest path; ties go to the first in the report\n"
    "      --keep-under=DIR  keep a file below DIR, before RULE applies; repeat it\n"
    "                        for more directories, the first given first\n"
    "\n"
    "What is done to the other files of each group, after their bytes are compared\n"
    "with the kept file's:\n"
    "      --remove          remove them\n"
    "      --link            replace each by a hard link to the kept file\n"
    "      --dedupe          share the kept file's extents with them (XFS, Btrfs)\n"
    "  -n, --dry-run         say what would be done, and do nothing\n"
    "      --only-under=DIR  act only on copies below DIR whose kept file lies\n"
    "                        outside every such DIR; repeat it for more\n"
    "      --empty           act on empty files too (left alone by default)\n"
    "      --allow-metadata-mix  link also where owner, group, mode, ACL or\n"
    "                        extended attributes differ, share where owner, group\n"
    "                        or mode do (the old name --allow-owner-mix works)\n"
    "\n"
    "  -h, --help            display this help and exit\n"
    "      --version         output version information and exit\n"
    "\n"
    "Without -0 or --json each path stands on a line of its own and an empty line\n"
    "follows each group. No path of a group is special: the first is no original.\n"
    "Every file left out is named on standard error, with the reason.\n"
    "\n"
    "Exit status: 0 when every path was found (and verified, or acted on), 1 when\n"
    "some were not, 2 for bad usage, a report that cannot be read, output that\n"
    "cannot be written, or an act that failed.\n";

// The long name of an option by the value getopt_long gives for it.
std::string_view LongName(int value) {
  for (const option& o : LongOptions) {
    if (o.name != nullptr && o.val == value) return o.name;
  }
  return "";
}

// Whether value is one that a valid option gives.
bool KnownValue(int value) {
  return !LongName(value).empty();
}

// Whether the option getopt_long gives value for takes an argument.
bool TakesArgument(int value) {
  for (const option& o : LongOptions) {
    if (o.name != nullptr && o.val == value) return o.has_arg != no_argument;
  }
  return false;
}

// How many long options a "--name" argument (dashes and any "=value" taken off) may mean.
int LongMatches(std::string_view name) {
  int matches = 0;
  for (const option& o : LongOptions) {
    if (o.name == nullptr) continue;
    std::string_view full(o.name);
    if (full == name) return 1;
    if (full.substr(0, name.size()) == name) ++matches;
  }
  return matches;
}

// Names what getopt_long refused, in the words GNU's own parser uses.
void ComplainAboutOption(int verdict, int optionValue, std::string_view arg) {
  std::string_view name = arg.substr(0, arg.find('='));
  // GNU's parser says '?' for an argument given to an option without one, mingw-w64's ':'.
  if (verdict == ':' && TakesArgument(optionValue)) {
    ComplainAboutUsage({"option '--", LongName(optionValue), "' requires an argument"});
  } else if (KnownValue(optionValue)) {
    ComplainAboutUsage({"option '--", LongName(optionValue), "' doesn't allow an argument"});
  } else if (optionValue != 0) {
    char letter = static_cast<char>(optionValue);
    ComplainAboutUsage({"invalid option -- '", std::string_view(&letter, 1), "'"});
  } else if (name.substr(0, 2) == "--" && LongMatches(name.substr(2)) > 1) {
    ComplainAboutUsage({"option '", name, "' is ambiguous"});
  } else {
    ComplainAboutUsage({"unrecognized option '", name, "'"});
  }
}

// The index of an option's argument among its valid words: the word itself, or the one word it
// starts; -1 after naming the fault as GNU's argument matching does.
template <std::size_t N>
int MatchArgument(std::string_view arg, const std::string_view (&words)[N], std::string_view opt) {
  int found = -1;
  int matches = 0;
  for (std::size_t i = 0; i < N; ++i) {
    if (words[i] == arg) return static_cast<int>(i);
    if (!arg.empty() && words[i].substr(0, arg.size()) == arg) {
      found = static_cast<int>(i);
      ++matches;
    }
  }
  if (matches == 1) return found;
  Complain({matches == 0 ? "invalid" : "ambiguous", " argument '", arg, "' for '--", opt, "'"});
  Tell({"Valid arguments are:"});
  for (std::string_view word : words) Tell({"  - '", word, "'"});
  PointAtHelp();
  return -1;
}

constexpr std::string_view KeepWords[] = {"first", "oldest", "newest", "shortest"};
constexpr KeepRule KeepRules[] = {KeepRule::First, KeepRule::Oldest, KeepRule::Newest,
                                  KeepRule::Shortest};
constexpr std::string_view JsonWords[] = {"paths", "sizes"};

// A directory of --keep-under or --only-under, as the host resolves it, so that it compares
// with the host paths the report's files have.
bool TakeDirectory(std::string_view option, std::string_view dir, std::vector<std::string>& dirs) {
  std::string canonical;
  int code = CanonicalHostDirectory(dir, canonical);
  if (code != 0) {
    std::string_view why = code == ErrPathNotFound ? "no such directory" : ErrorWords(code);
    ComplainAboutUsage({"--", option, ": '", dir, "': ", why});
    return false;
  }
  dirs.push_back(canonical);
  return true;
}

// The options given, as far as their combination matters.
struct Given {
  std::vector<std::string_view> Actions;  // the long names of the acts, in order
  std::string_view Listing;               // the last option that shapes a listing
};

// Records an act; every act is given at most once.
void TakeAction(Action act, int value, PathsOptions& options, Given& given) {
  options.Act = act;
  given.Actions.push_back(LongName(value));
}

// Applies one recognised option; Help and Version end the reading.
OptionsVerdict Apply(int value, const char* arg, PathsOptions& options, Given& given) {
  switch (value) {
    case '0': options.Format = OutputFormat::Nul, given.Listing = "null"; break;
    case 'j': {
      int form = arg == nullptr ? 0 : MatchArgument(arg, JsonWords, "json");
      if (form < 0) return OptionsVerdict::BadUsage;
      options.Format = OutputFormat::Json;
      options.JsonSizes = form == 1;
      given.Listing = "json";
      break;
    }
    case 'c': options.Verify = true; break;
    case 'm': options.Summary = true; break;
    case OptOmitKept: options.OmitKept = true; break;
    case OptKeep: {
      int rule = MatchArgument(arg, KeepWords, "keep");
      if (rule < 0) return OptionsVerdict::BadUsage;
      options.Keep = KeepRules[rule];
      break;
    }
    case OptKeepUnder:
      if (!TakeDirectory("keep-under", arg, options.KeepUnder)) return OptionsVerdict::BadUsage;
      break;
    case OptOnlyUnder:
      if (!TakeDirectory("only-under", arg, options.OnlyUnder)) return OptionsVerdict::BadUsage;
      break;
    case OptEmpty: options.Empty = true; break;
    case OptRemove: TakeAction(Action::Remove, value, options, given); break;
    case OptLink: TakeAction(Action::Link, value, options, given); break;
    case OptDedupe: TakeAction(Action::Dedupe, value, options, given); break;
    case 'n': options.DryRun = true; break;
    case OptAllowMetadataMix: options.AllowMetadataMix = true; break;
    case 'h': return OptionsVerdict::Help;
    case OptVersion: return OptionsVerdict::Version;
    default: break;
  }
  return OptionsVerdict::Run;
}

// Names two options that cannot be given together.
OptionsVerdict Incompatible(std::string_view a, std::string_view b) {
  ComplainAboutUsage({"options '--", a, "' and '--", b, "' are incompatible"});
  return OptionsVerdict::BadUsage;
}

// An act writes its own lines, and one act at a time; a dry run needs an act to describe.
OptionsVerdict CheckCombination(const PathsOptions& options, const Given& given) {
  if (given.Actions.size() > 1) return Incompatible(given.Actions[0], given.Actions[1]);
  std::string_view listing = options.OmitKept ? "omit-kept" : given.Listing;
  if (options.Format == OutputFormat::Lines && !options.OmitKept) listing = "";
  if (!given.Actions.empty()) {
    if (options.Summary) return Incompatible(given.Actions[0], "summary");
    if (!listing.empty()) return Incompatible(given.Actions[0], listing);
  }
  if (options.Summary && !listing.empty()) return Incompatible("summary", listing);
  if (given.Actions.empty()) {
    std::string_view needy = options.DryRun               ? "dry-run"
                             : !options.OnlyUnder.empty() ? "only-under"
                             : options.Empty              ? "empty"
                                                          : "";
    if (!needy.empty()) {
      ComplainAboutUsage({"option '--", needy, "' needs '--remove', '--link' or '--dedupe'"});
      return OptionsVerdict::BadUsage;
    }
  }
  return OptionsVerdict::Run;
}

// The one operand: the report's name, "-" for standard input.
OptionsVerdict TakeOperands(int first, int argc, char** argv, PathsOptions& options) {
  if (argc - first > 1) {
    ComplainAboutUsage({"extra operand '", argv[first + 1], "'"});
    return OptionsVerdict::BadUsage;
  }
  if (first == argc) return OptionsVerdict::Run;
  std::string_view arg(argv[first]);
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

// getopt_long, glibc's or mingw-w64's: abbreviations, clusters, "--opt=arg", "--", and operands
// anywhere. Its own messages name argv[0], the whole path the program was started by; ours name
// the program.
OptionsVerdict ParseOptions(int argc, char** argv, PathsOptions& options) {
  opterr = 0;
  optind = 0;  // a fresh scan, also when called again
  Given given;
  for (;;) {
    int value = getopt_long(argc, argv, ShortOptions, LongOptions, nullptr);
    if (value == -1) break;
    if (value == '?' || value == ':') {
      ComplainAboutOption(value, optopt, optind > 0 ? argv[optind - 1] : "");
      return OptionsVerdict::BadUsage;
    }
    OptionsVerdict verdict = Apply(value, optarg, options, given);
    if (verdict != OptionsVerdict::Run) return verdict;
  }
  OptionsVerdict verdict = CheckCombination(options, given);
  if (verdict != OptionsVerdict::Run) return verdict;
  return TakeOperands(optind, argc, argv, options);
}

int WriteHelp() {
  return WriteOut(HelpText);
}

int WriteVersion() {
  return WriteOut("twinlyst-paths (Twinlyst) " TWINLYST_VERSION "\n");
}
