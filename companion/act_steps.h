// The steps of one act on one copy, shared by the files that take them.
#pragma once

#include <string>
#include <string_view>

#include "companion/act.h"
#include "platform/platform.h"

// What became of one copy.
struct Outcome {
  enum class Kind { Done, Skipped, Spared, Failed };
  Kind What = Kind::Done;
  Skip Why = Skip::Differs;       // when skipped
  Spare Rule = Spare::EmptyFile;  // when spared
  std::string Failure;            // when failed: what the host refused and why
  std::string Words;              // when skipped: the message, where it says more than Why
  std::int64_t Bytes = -1;        // when done: the bytes it freed or shared, where measured
};

Outcome Done();
Outcome Skipped(Skip why);
Outcome Spared(Spare rule);
// A failed act: what was refused, the host's reason, and that the copy is as it was.
Outcome Failed(std::string_view what, int code);

// The kept file of a group, held open while its copies are acted on.
struct KeptFile {
  PlacedFile Placed;
  FileFacts Facts;  // when it was opened
  long Line = 0;    // the report's line that names it
};

// Whether the kept file is still what it was when opened, with its own name: no byte of it
// written, and the name it was found by still naming it.
bool KeptStillHolds(KeptFile& kept);
// Whether the placed file's name still names the file of that identity.
bool NameStillIs(const PlacedFile& file, const FileIdentity& identity);
// Whether a file's bytes are still those it had then, by its size and the time of its last
// write.
bool SameWrite(const FileFacts& now, const FileFacts& then);
// Whether the open copy is still what it was when compared.
bool CopyUnchanged(PlacedFile& copy, const FileFacts& compared);
// Whether the open copy's bytes are still those compared, by its size and its last write: its
// time of change moves with every rename and link of its own, so it cannot serve after one.
bool CopyUnwritten(PlacedFile& copy, const FileFacts& compared);
// Whether the copy lies on another device than the kept file and is the kept file seen there.
bool IsMirror(KeptFile& kept, PlacedFile& copy, const FileFacts& facts, bool probe);

// The acts on a copy whose bytes were found equal to the kept file's; each checks again right
// before it changes anything, and leaves the copy as it was where it stops.
Outcome RemoveCopy(KeptFile& kept, PlacedFile& copy, const FileFacts& compared);
Outcome LinkCopy(KeptFile& kept, PlacedFile& copy, const FileFacts& compared);
Outcome ShareCopy(KeptFile& kept, PlacedFile& copy, const FileFacts& compared);
// What a dedupe would share, for a dry run: the copy's bytes of data not shared already.
Outcome PlanShare(KeptFile& kept, PlacedFile& copy, const FileFacts& compared);

// A reason for a skip in the words of a message.
std::string_view SkipWords(Skip why);
// A rule that spared a copy, in the words of the tally.
std::string_view SpareWords(Spare rule);
