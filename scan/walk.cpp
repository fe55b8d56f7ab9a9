#include "app/settings.h"
#include "scan/pipeline.h"
#include "scan/scan.h"
#include "scan/walk_place.h"

namespace {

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

void HandleEntry(const SearchEntry& entry, const ShortString& dir, const ShortString& pattern) {
  if ((entry.Attr & AttrDirectory) == 0) {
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
  WalkLevelChanged();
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
  while (SearchStatus == 0) {
    HandleEntry(entry, dir, pattern);
    SearchNext(entry);
  }
  SearchClose(entry);
  WalkLevelChanged();
}

bool SizeAccepted(const SearchEntry& entry) {
  return entry.Size >= Settings.MinSize &&
         (Settings.MaxSize == 0 || entry.Size <= Settings.MaxSize);
}
