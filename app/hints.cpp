#include "app/hints.h"

#include "app/settings.h"

namespace {

// Unknown until the first hint asks; Off once a hint could not be written, for a hint must
// never end the run or change its status.
enum class HintState { Unknown, Wanted, Off };
HintState State = HintState::Unknown;

ShortString SwitchTyped;
ShortString OutputTyped;
ShortString MaskTyped;

// The files named one by one before only their count is given.
constexpr std::int32_t NamedUnreadFiles = 5;
std::int32_t UnreadFiles = 0;

// Whether an argument that starts with "/" is a host path from the root rather than a DOS
// switch: a separator or a wildcard after the switch's letter.
bool LooksLikeRootPath(std::string_view typed) {
  return typed.size() > 2 && typed[0] == '/' && typed.find_first_of("/\\*", 2) != typed.npos;
}

// The directory part of an argument, through its last separator; empty when it has none.
std::string_view DirectoryPart(std::string_view typed) {
  std::size_t end = typed.find_last_of("/\\");
  return end == typed.npos ? std::string_view() : typed.substr(0, end + 1);
}

// The last component of a name, after its last separator.
std::string_view LastPart(std::string_view name) {
  return name.substr(DirectoryPart(name).size());
}

// The arguments the walk takes for masks, and those that are paths from the root; switches and
// list files aside.
bool IsOperand(std::string_view typed) {
  if (typed.empty()) return true;
  if (typed[0] == '-' || typed[0] == '@') return false;
  return typed[0] != '/' || LooksLikeRootPath(typed);
}

// A host path from the root written so that the view takes it for one.
std::string WithDrive(std::string_view typed) {
  std::string written;
  if (!typed.empty() && typed[0] == '/') written = "c:";
  written.append(typed);
  return written;
}

}  // namespace

bool HintsWanted() {
  if (State == HintState::Unknown) State = StdErrIsTerminal() ? HintState::Wanted : HintState::Off;
  return State == HintState::Wanted;
}

void WriteHint(std::string_view text) {
  if (!HintsWanted()) return;
  int code = WriteText(StdErr, "twinlyst: ");
  if (code == 0) code = WriteText(StdErr, text);
  if (code == 0) code = WriteLineEnd(StdErr);
  if (code == 0) code = FlushOutput(StdErr);
  if (code != 0) State = HintState::Off;
}

std::string_view ReasonOf(int code) {
  switch (code) {
    case ErrFileNotFound: return "file not found";
    case ErrPathNotFound: return "path not found";
    case ErrTooManyOpenFiles: return "too many open files";
    case ErrAccessDenied: return "access denied";
    case ErrReadPastEnd: return "the file was shorter than it said";
    case ErrDiskFull: return "the disk is full";
    case ErrWriteProtected: return "the disk is write-protected";
    case ErrDriveNotReady: return "the drive is not ready";
    case ErrOutOfMemory: return "not enough memory";
    default: return "error";
  }
}

void NoteSwitchAsTyped(const ShortString& typed) {
  SwitchTyped = typed;
  if (typed.Length() >= 2 && LowerAscii(typed[1]) == 'o') OutputTyped = typed.View().substr(2);
}

void NoteMaskAsTyped(const ShortString& typed) {
  MaskTyped = typed;
}

const ShortString& MaskAsTyped() {
  return MaskTyped;
}

void HintSwitchTakenForPath() {
  if (!LooksLikeRootPath(SwitchTyped)) return;
  WriteHint(std::string(SwitchTyped.View()) +
            " is read as a switch, for it starts with /; a path from the root is written '" +
            WithDrive(SwitchTyped) + "'");
}

void HintUnquotedPattern() {
  if (!HintsWanted()) return;
  int operands = 0;
  std::string dir;
  for (int i = 1; i <= ArgumentCount(); ++i) {
    ShortString typed = Argument(i);
    if (!IsOperand(typed)) continue;
    if (typed.View().find_first_of("*?") != std::string_view::npos) return;
    if (operands > 0 && DirectoryPart(typed) != dir) return;
    if (operands++ == 0) dir = DirectoryPart(typed);
  }
  if (operands < 2) return;
  WriteHint(std::to_string(operands) + " masks" + (dir.empty() ? "" : " in ") + dir +
            " hold no * or ?, as the shell writes out an unquoted pattern; quote the mask: '" +
            WithDrive(dir + "*.*") + "'");
}

void HintUnreadFile(std::string_view path, int code) {
  if (!HintsWanted() || ++UnreadFiles > NamedUnreadFiles) return;
  WriteHint("cannot read " + std::string(path) + " (" + std::string(ReasonOf(code)) +
            "): counted, but in no group");
}

void HintUnreadCount() {
  if (UnreadFiles <= NamedUnreadFiles) return;
  WriteHint(std::to_string(UnreadFiles) + " files could not be read; the first " +
            std::to_string(NamedUnreadFiles) + " are named above");
}

void HintReportPlace() {
  if (!HintsWanted() || Settings.OutputName.Empty() || OutputTyped == Settings.OutputName) return;
  std::string host;
  if (HostPathOf(Settings.OutputName, host) != 0 || LastPart(host) == LastPart(OutputTyped)) return;
  WriteHint("the report is " + host + ": names after -o are lower-cased");
}

void HintReportNotWritten(int code) {
  if (Settings.OutputName.Empty()) return;
  std::string reason(ReasonOf(code));
  if (code == ErrPathNotFound) reason += ": a folder on its way does not exist";
  WriteHint("cannot write the report " + std::string(OutputTyped.View()) + " (" + reason + ")");
}
