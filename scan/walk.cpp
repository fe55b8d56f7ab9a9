#include <string>

#include "app/hints.h"
#include "app/settings.h"
#include "scan/pipeline.h"
#include "scan/scan.h"
#include "scan/walk_place.h"

namespace {

// How deep the walk is in the mask it was given (0: between masks), and the files its searches
// have delivered so far, whatever their size: what tells a mask that finds nothing.
int Depth = 0;
std::int64_t FilesMet = 0;

// Why a mask found no file, for its user: its folder cannot be searched, it has no name pattern,
// it names a folder where its files were meant, or no name matches.
std::string NothingFoundHint(std::string_view mask, int searchStatus, const ShortString& dir,
                             const ShortString& pattern, bool namedFolder) {
  std::string hint = std::string(mask) + " finds no file: ";
  if (searchStatus == ErrPathNotFound) {
    hint += "the folder " + std::string(dir.View()) + " does not exist";
  } else if (searchStatus != 0 && searchStatus != ErrNoMoreFiles &&
             searchStatus != ErrFileNotFound) {
    hint += "the folder " + std::string(dir.View()) + " cannot be read (" +
            std::string(ReasonOf(searchStatus)) + ")";
  } else if (pattern.Empty()) {
    hint +=
        "it ends without a name pattern; for the whole folder write '" + std::string(mask) + "*.*'";
  } else if (namedFolder) {
    hint += "it names a folder; for the whole folder write '" + std::string(mask) + "/*.*'";
  } else {
    hint += "no name in " + std::string(dir.View()) + " matches " + std::string(pattern.View());
  }
  return hint;
}

// The mask of a subdirectory: the same name pattern, one level down.
ShortString SubdirectoryMask(const ShortString& dir, const ShortString& name,
                             const ShortString& pattern) {
  ShortString mask = dir;
  mask.Append(name);
  mask.Append('\\');
  mask.Append(pattern);
  return mask;
}

// Whether the cut at 255 characters leaves the subdirectory's own backslash in its mask. Without
// it the mask would search this directory again, and could do so for ever.
bool MaskReachesInto(const ShortString& dir, const ShortString& name) {
  return dir.Length() + name.Length() + 1 <= ShortString::MaxLength;
}

// The view holds one of names that differ only in case: the others are never read.
void HintCaseTwin(const SearchEntry& entry, const ShortString& dir) {
  ShortString twin;
  if (!HintsWanted() || entry.Name.View() == "." || entry.Name.View() == ".." ||
      !CaseTwinOf(entry, twin)) {
    return;
  }
  QueueHint(std::string(dir.View()) + std::string(twin.View()) +
            " is not read: names that differ only in case count as one, and the view holds " +
            std::string(entry.Name.View()) + "; rename it to have it read");
}

void HandleEntry(const SearchEntry& entry, const ShortString& dir, const ShortString& pattern) {
  if ((entry.Attr & AttrDirectory) == 0) {
    ++FilesMet;
    if (!SizeAccepted(entry)) return;
    ShortString path = dir;
    path.Append(entry.Name);
    path.LowerCase();
    AddFile(path);
  } else if (entry.Name.View() != "." && entry.Name.View() != "..") {
    if (MaskReachesInto(dir, entry.Name)) ScanPath(SubdirectoryMask(dir, entry.Name, pattern));
  }
}

}  // namespace

void ScanPath(std::string_view mask) {
  WalkLevelEntered();
  ShortString path = ExpandPath(mask);
  ShortString dir, name, ext;
  SplitPath(path, dir, name, ext);
  // One line per directory the walk looks into, in its place before the search's files.
  if (Settings.Verbosity == 0) QueueProgressLine(dir);

  ShortString pattern = name;
  pattern.Append(ext);
  // One search per level: it stays open while the subdirectories it delivers are walked.
  SearchEntry entry;
  SearchFirst(path, WalkAttributes, entry);
  const int firstStatus = SearchStatus;
  const bool top = Depth++ == 0;
  const std::int64_t filesBefore = FilesMet;
  bool namedFolder = false;
  while (SearchStatus == 0) {
    if (top && (entry.Attr & AttrDirectory) != 0 && EqualIgnoringCase(entry.Name, pattern)) {
      namedFolder = true;
    }
    HintCaseTwin(entry, dir);
    HandleEntry(entry, dir, pattern);
    SearchNext(entry);
  }
  SearchClose(entry);
  --Depth;
  WalkLevelLeft();
  if (top && FilesMet == filesBefore && !mask.empty() && HintsWanted()) {
    QueueHint(NothingFoundHint(MaskAsTyped().Empty() ? mask : MaskAsTyped().View(), firstStatus,
                               dir, pattern, namedFolder));
  }
}

bool SizeAccepted(const SearchEntry& entry) {
  return entry.Size >= Settings.MinSize &&
         (Settings.MaxSize == 0 || entry.Size <= Settings.MaxSize);
}
