#include "companion/report_line.h"

#include "platform/platform.h"

namespace {

// The number of decimal digits at the start of text.
std::size_t LeadingDigits(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return n;
}

// Whether a path starts with a drive letter, a colon and a backslash, as every reported path does.
bool HasDriveRoot(std::string_view path) {
  char drive = LowerAscii(path.empty() ? '\0' : path[0]);
  return path.size() >= 3 && drive >= 'a' && drive <= 'z' && path[1] == ':' && path[2] == '\\';
}

// Why an item's path cannot be one the report wrote, or empty when it can. A relative path would
// be taken from this run's directory, not the one the report was made in; a longer path would be
// cut and could name some other file.
std::string_view PathFault(std::string_view path) {
  if (!HasDriveRoot(path)) return "path does not start with a drive and a backslash";
  if (path.size() > static_cast<std::size_t>(ShortString::MaxLength)) {
    return "path longer than 255 characters";
  }
  if (path.find('\0') != path.npos || path.find('\r') != path.npos) {
    return "path holds a NUL or CR byte";
  }
  return "";
}

}  // namespace

LineKind ClassifyLine(std::string_view line, std::string_view& path, std::string_view& why) {
  why = "neither a group line \"#N\" nor a path line \"N) path\"";
  if (!line.empty() && line[0] == '#') {
    std::size_t digits = LeadingDigits(line.substr(1));
    if (digits == 0 || digits + 1 != line.size()) return LineKind::Malformed;
    why = "";
    return LineKind::Group;
  }
  std::size_t digits = LeadingDigits(line);
  if (digits == 0 || line.substr(digits, 2) != ") ") return LineKind::Malformed;
  path = line.substr(digits + 2);
  why = PathFault(path);
  return why.empty() ? LineKind::Item : LineKind::Malformed;
}

bool LooksLikeProgress(std::string_view line) {
  constexpr std::string_view Ellipsis = "\\...";
  bool endsInEllipsis =
      line.size() >= Ellipsis.size() && line.substr(line.size() - Ellipsis.size()) == Ellipsis;
  return HasDriveRoot(line) || endsInEllipsis;
}
