#include "companion/output.h"

#include <string_view>

#include "companion/json_text.h"
#include "companion/progress.h"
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
int WriteSeparated(const std::vector<const GroupFile*>& files, char end) {
  std::string_view ending(&end, 1);
  for (const GroupFile* file : files) {
    int code = WriteParts({file->Host, ending});
    if (code != 0) return code;
  }
  return WriteParts({ending});
}

// One file of a JSON group: its path's string, or an object of its path and its size.
int WriteJsonFile(const GroupFile& file, bool sizes) {
  if (!sizes) return WriteParts({JsonString(file.Host)});
  return WriteParts(
      {"{\"path\": ", JsonString(file.Host), ", \"size\": ", std::to_string(file.Facts.Size), "}"});
}

// A group as one line of the JSON array: the array's opening or the comma after the last group,
// then the group's array.
int WriteJsonGroup(const std::vector<const GroupFile*>& files, bool first, bool sizes) {
  int code = WriteParts({first ? "[\n  [" : ",\n  ["});
  for (std::size_t i = 0; i < files.size() && code == 0; ++i) {
    code = WriteParts({i == 0 ? "" : ", "});
    if (code == 0) code = WriteJsonFile(*files[i], sizes);
  }
  return code != 0 ? code : WriteParts({"]"});
}

}  // namespace

// Each group is handed to the host when it is complete, so that its lines reach a terminal with
// the messages about its files that standard error shows beside them.
int WriteGroup(GroupWriter& writer, const std::vector<const GroupFile*>& files) {
  ProgressHide();
  int code = 0;
  switch (writer.Format) {
    case OutputFormat::Lines: code = WriteSeparated(files, '\n'); break;
    case OutputFormat::Nul: code = WriteSeparated(files, '\0'); break;
    case OutputFormat::Json: code = WriteJsonGroup(files, writer.Written == 0, writer.Sizes); break;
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

int WriteLine(std::initializer_list<std::string_view> parts) {
  ProgressHide();
  int code = WriteParts(parts);
  if (code == 0) code = WriteParts({"\n"});
  return code != 0 ? code : FlushOutput(StdOut);
}
