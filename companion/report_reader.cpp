#include "companion/report_reader.h"

#include <cstdint>
#include <cstring>

#include "companion/messages.h"
#include "companion/report_line.h"
#include "platform/platform.h"

namespace {

constexpr std::uint32_t ChunkSize = 64 * 1024;

// The report being read, a chunk at a time.
struct LineReader {
  ByteFile File;
  std::vector<unsigned char> Chunk = std::vector<unsigned char>(ChunkSize);
  std::uint32_t Pos = 0;
  std::uint32_t End = 0;
  bool AtEnd = false;
  bool Started = false;  // the first chunk was read, and a mark at its start passed over
  bool EndedByCtrlZ = false;
  long Number = 0;
};

constexpr char CtrlZ = 26;

// How a line of the report ended.
enum class LineEnd {
  None,     // no line was left
  Ended,    // with LF or CR LF
  Unended,  // the report's last bytes, without a line end
  TooLong,  // longer than any report line
};

// Refills the chunk; a short chunk is the report's last.
// Refills the chunk; a short chunk is the report's last, and so is the chunk that holds a
// Ctrl-Z, which ends the report there. A UTF-8 byte-order mark is passed over at the start.
int ReadChunk(LineReader& reader) {
  std::uint32_t count = 0;
  int code = ReadBlock(reader.File, reader.Chunk.data(), ChunkSize, count);
  reader.Pos = 0;
  reader.End = code == 0 ? count : 0;
  reader.AtEnd = code != 0 || count < ChunkSize;
  const unsigned char* chunk = reader.Chunk.data();
  if (!reader.Started && reader.End >= 3 && chunk[0] == 0xEF && chunk[1] == 0xBB &&
      chunk[2] == 0xBF) {
    reader.Pos = 3;
  }
  reader.Started = true;
  auto* end = static_cast<const unsigned char*>(
      std::memchr(chunk + reader.Pos, CtrlZ, reader.End - reader.Pos));
  if (end != nullptr) {
    reader.End = static_cast<std::uint32_t>(end - chunk);
    reader.AtEnd = true;
    reader.EndedByCtrlZ = true;
  }
  return code;
}

// Gives the next line without its LF or CR LF. A line is judged whole, never by a head cut off
// it, and a line longer than any report line ends the reading there, so that a file that is no
// report costs neither memory nor the time to read it to its end.
int NextLine(LineReader& reader, std::string& line, LineEnd& end) {
  line.clear();
  end = LineEnd::None;
  for (;;) {
    if (reader.Pos == reader.End) {
      if (reader.AtEnd) return 0;
      int code = ReadChunk(reader);
      if (code != 0) return code;
      continue;
    }
    const unsigned char* start = reader.Chunk.data() + reader.Pos;
    std::uint32_t left = reader.End - reader.Pos;
    auto* lf = static_cast<const unsigned char*>(std::memchr(start, '\n', left));
    std::uint32_t taken = lf == nullptr ? left : static_cast<std::uint32_t>(lf - start);
    end = LineEnd::Unended;
    // One byte more than the longest line: the CR of its CR LF.
    if (line.size() + taken > LongestReportLine + 1) {
      end = LineEnd::TooLong;
      return 0;
    }
    line.append(reinterpret_cast<const char*>(start), taken);
    reader.Pos += taken;
    if (lf == nullptr) continue;
    ++reader.Pos;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    end = line.size() > LongestReportLine ? LineEnd::TooLong : LineEnd::Ended;
    return 0;
  }
}

// Names a faulty line of the report.
void ComplainAt(const PathsOptions& options, long number, std::string_view why) {
  Complain({ReportLabel(options), ":", std::to_string(number), ": ", why});
}

// Files one line into the groups; false, with the fault named, when it is no report line.
// An empty line is passed over, but one that a line no report holds follows is the empty line
// before twinlyst's summary, and is named in its place.
bool TakeLine(const PathsOptions& options, const std::string& line, long number, long emptyBefore,
              std::vector<ReportGroup>& groups) {
  std::string_view path;
  std::string_view why;
  switch (ClassifyLine(line, path, why)) {
    case LineKind::Group: groups.emplace_back(); return true;
    case LineKind::Malformed:
      if (emptyBefore != 0) number = emptyBefore;
      if (emptyBefore != 0 || LooksLikeProgress(line)) {
        why =
            "twinlyst's progress or summary output, not a report line: write the report with "
            "-v2, or into a file with -o";
      }
      ComplainAt(options, number, why);
      return false;
    case LineKind::Item: break;
  }
  if (groups.empty()) {
    ComplainAt(options, number, "path line before the first group line");
    return false;
  }
  groups.back().push_back(ReportItem{std::string(path), number});
  return true;
}

// Reads every line into the groups; false, with the reason named, at the first fault.
bool ReadLines(LineReader& reader, const PathsOptions& options, std::vector<ReportGroup>& groups) {
  std::string line;
  long emptyBefore = 0;  // the first of the empty lines right before, or 0
  for (;;) {
    LineEnd end = LineEnd::None;
    int code = NextLine(reader, line, end);
    if (code != 0) {
      Complain({ReportLabel(options), ": cannot read: ", ErrorWords(code)});
      return false;
    }
    if (end == LineEnd::None) return true;
    ++reader.Number;
    if (end == LineEnd::TooLong) {
      ComplainAt(options, reader.Number, "line longer than any report line");
      return false;
    }
    // Every report line ends with its line end: one without it was cut short, and so may its path;
    // a Ctrl-Z ends the last line as deliberately as a line end.
    if (end == LineEnd::Unended && reader.EndedByCtrlZ) end = LineEnd::Ended;
    if (line.empty() && end == LineEnd::Ended) {
      if (emptyBefore == 0) emptyBefore = reader.Number;
      continue;
    }
    if (end == LineEnd::Unended) {
      ComplainAt(options, reader.Number, "the last line has no line end; the report is cut short");
      return false;
    }
    if (!TakeLine(options, line, reader.Number, emptyBefore, groups)) return false;
    emptyBefore = 0;
  }
}

// Opens the report, standard input or the named file. The name is the user's own, given on a
// Linux command line, so it is opened as the host's tools open theirs: <(twinlyst ...), a FIFO or
// a link to the report must work, though none of them is a file the DOS view would open.
int OpenReport(const PathsOptions& options, ByteFile& file) {
  if (options.FromStandardInput) return OpenStandardInput(file);
  return OpenReadOutsideView(file, options.ReportName);
}

}  // namespace

std::string_view ReportLabel(const PathsOptions& options) {
  if (options.FromStandardInput) return "(standard input)";
  return options.ReportName;
}

bool ReadReport(const PathsOptions& options, std::vector<ReportGroup>& groups, FileIdentity& report,
                bool& known) {
  LineReader reader;
  int code = OpenReport(options, reader.File);
  if (code != 0) {
    Complain({ReportLabel(options), ": cannot open: ", ErrorWords(code)});
    return false;
  }
  known = FileIdentityOf(reader.File, report) == 0;
  bool read = ReadLines(reader, options, groups);
  code = CloseFile(reader.File);
  if (read && code != 0) {
    Complain({ReportLabel(options), ": cannot close: ", ErrorWords(code)});
    read = false;
  }
  return read;
}
