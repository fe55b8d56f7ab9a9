#include "companion/output.h"

#include <string_view>

#include "companion/json_text.h"
#include "platform/platform.h"

namespace {

// Writes the parts in order; gives the first failure.
int WriteParts(std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) {
    int code = WriteText(StdOut, part);
    if (code != 0) return code;
  }
  return 0;
}

// A group as the fdupes format has it, or with NUL in place of each LF.
int WriteSeparated(const std::vector<std::string>& paths, char end) {
  std::string_view ending(&end, 1);
  for (const std::string& path : paths) {
    int code = WriteParts({path, ending});
    if (code != 0) return code;
  }
  return WriteParts({ending});
}

// A group as one line of the JSON array: the array's opening or the comma after the last group,
// then the group's array of strings.
int WriteJsonGroup(const std::vector<std::string>& paths, bool first) {
  int code = WriteParts({first ? "[\n  [" : ",\n  ["});
  for (std::size_t i = 0; i < paths.size() && code == 0; ++i) {
    code = WriteParts({i == 0 ? "" : ", ", JsonString(paths[i])});
  }
  return code != 0 ? code : WriteParts({"]"});
}

}  // namespace

// Each group is handed to the host when it is complete, so that its lines reach a terminal with
// the messages about its files that standard error shows beside them.
int WriteGroup(GroupWriter& writer, const std::vector<std::string>& paths) {
  int code = 0;
  switch (writer.Format) {
    case OutputFormat::Lines: code = WriteSeparated(paths, '\n'); break;
    case OutputFormat::Nul: code = WriteSeparated(paths, '\0'); break;
    case OutputFormat::Json: code = WriteJsonGroup(paths, writer.Written == 0); break;
  }
  ++writer.Written;
  return code != 0 ? code : FlushOutput(StdOut);
}

int EndOutput(GroupWriter& writer) {
  int code = 0;
  if (writer.Format == OutputFormat::Json)
    code = WriteParts({writer.Written == 0 ? "[]\n" : "\n]\n"});
  return code != 0 ? code : FlushOutput(StdOut);
}
