// The platform services: everything the program asks of the operating system, in the DOS view.
//
// Drive C: is the host's root, names use backslashes, entries carry DOS attribute bits and every
// failure is a DOS error code. Nothing above this header talks to the host directly; every other
// folder includes this header and nothing else for files, paths, directories or the environment.
//
// File operations return their error code (0 for success). The caller tests it at once, usually
// through IoCheck, which turns a failure into the I/O error stop.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Short strings

// A string of at most 255 single-byte characters, stored as a length byte and the characters.
// Every way of making one longer cuts it to its first 255 characters without notice.
class ShortString {
 public:
  static constexpr int MaxLength = 255;

  ShortString() = default;
  ShortString(std::string_view text) { Assign(text); }  // NOLINT: implicit on purpose

  int Length() const { return Len; }
  bool Empty() const { return Len == 0; }
  const char* Data() const { return Chars; }
  char operator[](int i) const { return Chars[i]; }
  std::string_view View() const { return std::string_view(Chars, Len); }
  operator std::string_view() const { return View(); }  // NOLINT: implicit on purpose

  void Assign(std::string_view text);
  void Append(std::string_view text);
  void Append(char c);
  // Keeps the first n characters (n at most the length).
  void Cut(int n);
  // Changes A..Z to a..z; every other byte stays.
  void LowerCase();
  // Changes a..z to A..Z; every other byte stays.
  void UpperCase();

  friend bool operator==(const ShortString& a, const ShortString& b) {
    return a.View() == b.View();
  }
  friend bool operator!=(const ShortString& a, const ShortString& b) { return !(a == b); }

 private:
  unsigned char Len = 0;
  char Chars[MaxLength];
};

// The text of a stored short string: a heap block holding the length byte and the characters.
inline std::string_view StoredText(const unsigned char* stored) {
  return std::string_view(reinterpret_cast<const char*>(stored + 1), stored[0]);
}

// Writes the length byte and the characters of text (cut to 255) to dst; returns bytes written.
std::size_t StoreText(unsigned char* dst, std::string_view text);

// ASCII-only case helpers, shared by everything that folds case.
inline char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
inline char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// ---------------------------------------------------------------------------------------------
// Memory and the two stops

// Allocates exactly size bytes, or ends the run by the out-of-memory stop (code 203).
void* AllocBlock(std::size_t size);
// Allocates exactly size bytes, or gives null: for what the run can do without, such as the
// buffers of one more worker.
void* TryAllocBlock(std::size_t size);
// Releases a block from AllocBlock or TryAllocBlock; null is ignored.
void FreeBlock(void* block);

// Ends the run by the I/O error stop with the given code: the "Runtime error" report on standard
// output, then the exit status code (255 for codes above 255). Never returns.
[[noreturn]] void IoErrorStop(int code);
// Ends the run by the out-of-memory stop (code 203).
[[noreturn]] void OutOfMemoryStop();

// Where a step of the run was asked for: the call stack of CaptureStopPlace's caller, kept for a
// stop that comes later and elsewhere, when the step is taken back (a file digested on a worker).
struct StopPlace;
// Captures the caller's place, or ends the run by the out-of-memory stop.
StopPlace* CaptureStopPlace();
void FreeStopPlace(StopPlace* place);
// While a place is set, the stops report it in place of the stack they were called from, so that
// a step that failed gives the same lines wherever it is taken back. Null: their own stack.
void SetStopPlace(const StopPlace* place);

// Tests a file operation's result: any code but 0 ends the run by the I/O error stop.
inline void IoCheck(int code) {
  if (code != 0) IoErrorStop(code);
}

// Error codes the platform gives.
enum : int {
  ErrFileNotFound = 2,
  ErrPathNotFound = 3,
  ErrTooManyOpenFiles = 4,
  ErrAccessDenied = 5,
  ErrNoMoreFiles = 18,
  ErrReadPastEnd = 100,
  ErrDiskFull = 101,
  ErrWriteProtected = 150,
  ErrDriveNotReady = 152,
  ErrOutOfMemory = 203,
};

// Whether a failed open or search means the run cannot go on (no handles or memory left, a disk
// that fails) rather than one entry that cannot be had.
inline bool RunCannotGoOn(int code) {
  return code == ErrTooManyOpenFiles || code == ErrOutOfMemory || code == ErrDriveNotReady;
}

// ---------------------------------------------------------------------------------------------
// Process

// Records the arguments and prepares the stops and Ctrl-C handling; the first call of main.
void StartPlatform(int argc, char** argv);
// Number of arguments after the program's own path.
int ArgumentCount();
// Argument i (0 is the program's path), cut to 255 characters; empty beyond the count.
ShortString Argument(int i);
// The running executable's full path in the DOS view.
ShortString ProgramPath();
// The value of the first environment entry whose name equals name ignoring ASCII case, else empty.
ShortString GetEnvValue(std::string_view name);
// Flushes standard output and ends the process with the given status. Never returns.
[[noreturn]] void EndProgram(int status);

// How many CPUs this process may run on (its affinity mask); at least 1.
int UsableCpuCount();
// How many handles (descriptors) the process may hold open at once, as its limit stands now.
int OpenHandlesLimit();
// A thread of the program's own beside the run's, until its body returns.
struct WorkerThread;
// Starts a thread that runs body (arg). Interrupts (Ctrl-C) are never handled on it, so the
// handler never runs while the run's own thread is between two writes of a stream it flushes.
// Gives null when the host refuses the thread (a limit of processes or of address space): the
// caller goes on with the threads it has. Every thread started is joined by its starter.
WorkerThread* StartWorkerThread(void (*body)(void*), void* arg);
// Waits until the thread's body has returned, and lets go of the thread.
void JoinWorkerThread(WorkerThread* thread);
// Sets of such threads, started together and ended together (the read-ahead's, the large files'
// look): starts up to wanted threads that run body (arg), into threads; gives how many the host
// allowed.
int StartWorkerThreads(int wanted, void (*body)(void*), void* arg, WorkerThread** threads);
// Joins count threads StartWorkerThreads started.
void JoinWorkerThreads(WorkerThread* const* threads, int count);
// Tells a set of threads to end, ending set under the lock they share and every condition they
// wait on notified, and joins them.
template <typename... Conditions>
void EndWorkerThreads(std::mutex& lock, bool& ending, WorkerThread* const* threads, int count,
                      Conditions&... conditions) {
  {
    std::lock_guard<std::mutex> hold(lock);
    ending = true;
    (conditions.notify_all(), ...);
  }
  JoinWorkerThreads(threads, count);
}
// A function the stops call once, on the run's own thread, before their report is written (the
// digest pipeline finishes the files ahead of the failing step there). Null: none.
void SetStopHook(void (*hook)());
// The holders of handles that give some back when an open or a search fails for want of them, in
// the order they are asked. The first round is what runs ahead of the walk, and the searches
// closed while a file they delivered still held their directory; the second the files in flight,
// the run's own work, and then those searches again, since a file given back may have been the
// last to hold one. After a round that released any, the call is tried once more.
enum HandleReliefSlot : int {
  ReliefSearchesAhead,
  ReliefLargeFilesAhead,
  ReliefClosedSearches,
  ReliefFilesInFlight,
  ReliefSearchesAfterFiles,
  HandleReliefSlots
};
// Sets the function a holder gives handles back by; it gives true when it released some. Null:
// the holder has none to give.
void SetHandleRelief(HandleReliefSlot slot, bool (*relieve)());

// ---------------------------------------------------------------------------------------------
// Paths

// Whether names are long and case-preserving; fixed for the run (true on this host).
extern const bool LongNames;

// Makes p absolute against the current drive and directory, with backslashes; removes "." and
// ".." components; upper-cases ASCII letters without long names (a drive letter always). Never
// fails. When the working directory cannot be named in the view, a relative name on drive C:
// stays relative (its leading ".." kept), and the host resolves it against that directory.
ShortString ExpandPath(std::string_view p, bool longNames = LongNames);
// ExpandPath against a given current directory of drive C: (such as "C:\home\ann"; empty: one
// that cannot be named).
ShortString ExpandPathFrom(std::string_view p, std::string_view currentDir, bool longNames);

// The host's own path of the file or directory a DOS-view name reaches, resolved exactly as an
// open resolves it. Gives 0, or the error code (2: no such file, 3: no such path).
int HostPathOf(std::string_view dosName, std::string& hostPath);

// Splits p into dir (through the last backslash or colon), name and ext (from the last dot of the
// rest with long names, the first dot without; the dot included).
void SplitPath(std::string_view p, ShortString& dir, ShortString& name, ShortString& ext,
               bool longNames = LongNames);

// Whether a directory entry's name matches a pattern: "*" any run, "?" one character, ASCII case
// ignored; a pattern ending in ".*" also matches a dotless name that matches the part before it.
bool MatchesPattern(std::string_view pattern, std::string_view name);

// ---------------------------------------------------------------------------------------------
// Directory search

enum : std::uint8_t {
  AttrReadOnly = 0x01,
  AttrHidden = 0x02,
  AttrSystem = 0x04,
  AttrVolume = 0x08,
  AttrDirectory = 0x10,
  AttrArchive = 0x20,
};

struct SearchState;  // the platform's own bookkeeping of one open search

// One directory entry as a search delivers it.
struct SearchEntry {
  std::uint8_t Attr = 0;
  std::uint32_t Time = 0;  // DOS packed local date and time of the last change
  std::int64_t Size = 0;   // the whole size of the file
  ShortString Name;
  SearchState* State = nullptr;
};

// The result of the last search call: 0 when the entry holds a new one, else the error code
// (18: no more entries).
extern int SearchStatus;

// Starts a search for the entries of mask's directory that match its last component. Entries with
// the hidden, system, volume or directory bit come only when attrs holds that bit.
void SearchFirst(std::string_view mask, std::uint8_t attrs, SearchEntry& entry);
void SearchNext(SearchEntry& entry);
// Ends a search; also after a failed SearchFirst.
void SearchClose(SearchEntry& entry);
// Names of one directory that differ only in case are one name in the view: for the entry the
// search delivered last, the first in the view's order of the others, which the search never
// delivers and nothing reads. False when it has none (or the directory cannot be read again).
bool CaseTwinOf(const SearchEntry& entry, ShortString& twin);
// How many threads of the platform's own read the directories a walk will enter ahead of it
// (0: none, each search reads its directory as it starts). What the searches deliver is the same
// either way. Set once, before the walk; a host that refuses threads leaves fewer or none.
void SetSearchAhead(int threads);
// Ends the threads SetSearchAhead started, once the walk is over, every search closed and every
// prepared file freed: they give back what they hold, are told to stop and are joined, so that
// nothing outlives the run and the next run starts them afresh.
void EndThreadsAhead();
// Whether a search may open a regular file it delivers to see it, for the PrepareOpen that
// follows to take: set when the files in flight may hold a handle each. It does so while the
// PrepareOpen of the last file delivered followed (from the start, and again after each call).
// What the searches deliver is the same either way.
void SetSearchesOpenFiles(bool open);

// ---------------------------------------------------------------------------------------------
// MD5 digests (RFC 1321) of one stream of bytes, through the host's own implementation

struct Md5Stream;  // the host's state of one digest

// A stream ready for Md5Start, or the out-of-memory stop. Each thread uses streams of its own.
Md5Stream* NewMd5Stream();
// A stream ready for Md5Start, or null when the host has no memory for it.
Md5Stream* TryNewMd5Stream();
void FreeMd5Stream(Md5Stream* stream);
// Starts a new digest on the stream; what it held before is dropped. These three give 0, or 203
// when the host's digest could not allocate: they do not stop the run themselves, since a worker
// thread calls them and the stop must come in its place in the run.
int Md5Start(Md5Stream& stream);
int Md5Add(Md5Stream& stream, const void* data, std::size_t n);
// Writes the 16 bytes of the digest, in the standard order.
int Md5Finish(Md5Stream& stream, unsigned char* digest);

// ---------------------------------------------------------------------------------------------
// Files of bytes

// The access mode of OpenRead: 0 read-only, 1 write-only, 2 read/write (the initial value).
extern std::uint8_t OpenMode;

// A file of bytes. Reads reach the host in large blocks through a read buffer of the
// platform's, whatever run length the caller asks for.
struct ByteFile {
  int Handle = -1;
  unsigned char* Buffer = nullptr;
  std::uint32_t Pos = 0;        // the next buffered byte
  std::uint32_t End = 0;        // the end of the buffered bytes
  bool AtEnd = false;           // the host has delivered the file's last byte
  std::int64_t SizeAtOpen = 0;  // the file's size when OpenRead opened it
  std::int64_t Delivered = 0;   // the bytes the host has delivered so far
};

// Opens an existing file in the access mode OpenMode.
int OpenRead(ByteFile& file, std::string_view name);
// A file of the view made ready to be opened for reading later, on any thread.
struct PreparedOpen;
// Gets a file of the view ready for OpenPrepared, on the run's thread. Unless openNow, the entry
// a search delivered last is not opened yet: its search's directory stays open for it, even after
// the search is closed. Any other name is opened here, by OpenRead's rules. Gives 0 and the size
// the search saw (or the open), or the code OpenRead would give.
int PrepareOpen(std::string_view name, bool openNow, PreparedOpen*& prepared, std::int64_t& size);
// Opens a prepared file for reading, read-only, by OpenRead's rules, on any thread; allocates
// nothing and never asks for handles to be released. Gives 0, or OpenRead's code; when the host
// has no handle left, or the file must be opened by its name (4), the file stays prepared for a
// ReopenPrepared.
int OpenPrepared(PreparedOpen& prepared, ByteFile& file);
// The same on the run's thread, which may have handles released and try again; name is the name
// it was prepared with. Without a handle even then, the file is left to be opened by its name.
int ReopenPrepared(PreparedOpen& prepared, std::string_view name, ByteFile& file);
// Gives back the handle a prepared file keeps for its open (its search's directory): it is then
// opened by its name, on the run's thread only. The run's thread only.
void GiveBackPreparedHandle(PreparedOpen& prepared);
// Gives up a prepared file, opened or not; the run's thread only.
void FreePreparedOpen(PreparedOpen* prepared);

// Opens a file the user names (a language file) for reading: a regular file by OpenRead's rules,
// or, named exactly, a FIFO or a device, as a list file may be; never through a link. sizeKnown
// tells whether FileSizeOf gives the bytes it holds, or it is to be read to its end.
int OpenNamedRead(ByteFile& file, std::string_view name, bool& sizeKnown);
// Opens the running executable's own file for reading, through the host's hold on it, never by a
// name in the view.
int OpenOwnExecutable(ByteFile& file);
// Reads up to n bytes; count is short only at the end of the file.
int ReadBlock(ByteFile& file, void* buffer, std::uint32_t n, std::uint32_t& count);
// Reads the next run of at most n bytes straight into buffer, past the read buffer, which it must
// not be mixed with; count is short only at the end of the file. Allocates nothing, so worker
// threads use it.
int ReadDirect(ByteFile& file, void* buffer, std::uint32_t n, std::uint32_t& count);
// Reads exactly n bytes; fewer is error 100.
int ReadBlock(ByteFile& file, void* buffer, std::uint32_t n);
int FileSizeOf(ByteFile& file, std::int64_t& size);
int CloseFile(ByteFile& file);
// Reads standard input as a file of bytes; closing the file leaves standard input itself open.
int OpenStandardInput(ByteFile& file);

// ---------------------------------------------------------------------------------------------
// Files of bytes: which file is open, and the one name opened outside the view

// Which file an open file is on the host. Two names reach one file when their identities are
// equal, whatever the names: hard links, the two sides of a bind mount, one path spelled twice.
struct FileIdentity {
  std::uint64_t Volume = 0;     // the device (Linux), the volume's serial number (Windows)
  std::uint64_t Index = 0;      // the inode, the file index on that volume (its low half)
  std::uint64_t IndexHigh = 0;  // the high half of a 128-bit file ID (ReFS); 0 elsewhere

  friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.Volume == b.Volume && a.Index == b.Index && a.IndexHigh == b.IndexHigh;
  }
  friend bool operator!=(const FileIdentity& a, const FileIdentity& b) { return !(a == b); }
};

// The identity of the file that is open, asked of the open file itself, so that it is the file
// the open reached and not whatever a name leads to a moment later.
int FileIdentityOf(ByteFile& file, FileIdentity& identity);

// Opens a host path exactly as the host resolves it, for reading: links are followed, and any
// file the host can read will do (a FIFO, /dev/stdin, a descriptor of /dev/fd), only not a
// directory (5). The one open of a name outside the view: a file a user names on a command line
// of a host tool, the way the host's own tools open their input, and never a name a report or a
// walk gave.
int OpenReadOutsideView(ByteFile& file, std::string_view hostPath);

// ---------------------------------------------------------------------------------------------
// Text input

struct TextInput {
  static constexpr int BufferSize = 4096;
  int Handle = -1;
  bool OwnsHandle = false;
  bool AtEof = false;    // the host has no more bytes beyond the buffer
  bool Started = false;  // the first bytes, where a byte-order mark may stand, have been read
  int Pos = 0;
  int End = 0;
  // A text the host reads as UTF-16 (Windows, after its mark): 0 none, 1 little-endian, 2
  // big-endian; Held are the bytes of a unit or pair a read cut short, not yet converted.
  int Utf16 = 0;
  int HeldCount = 0;
  unsigned char Held[3] = {};
  // A text the host read whole before its first line (Windows, a text without a mark, to tell
  // UTF-8 from the ANSI code page): its bytes, how many of them were given out, and whether they
  // are converted from the ANSI code page as they are given.
  unsigned char* Whole = nullptr;
  std::size_t WholeSize = 0;
  std::size_t WholeUsed = 0;
  bool Ansi = false;
  unsigned char Buffer[BufferSize];
};

// Opens a text file for reading; an empty name reads standard input. A UTF-8 byte-order mark at
// the start of the text is skipped; a UTF-16 one makes Windows read the rest as UTF-16, given as
// UTF-8, while on Linux its bytes stay as they are. Windows reads a text without a mark (but a
// console's) whole before its first line, and gives it in UTF-8 from the ANSI code page unless
// all of it before a 26 is UTF-8.
int OpenTextInput(TextInput& text, std::string_view name);
// Reads the characters before the next CR, LF or 26, at most 255, and skips the rest of the line
// with its line end (CR LF is one line end). A 26 is not passed.
int ReadLine(TextInput& text, ShortString& line);
// Whether the text is at its end: no more bytes, or a 26 next.
int EndOfText(TextInput& text, bool& atEnd);
int CloseFile(TextInput& text);

// ---------------------------------------------------------------------------------------------
// Text output

struct TextOutput {
  static constexpr int BufferSize = 256;
  int Handle = -1;
  bool OwnsHandle = false;  // false for standard output, which stays open after a close
  bool ToDevice = false;    // a device (the console) is flushed at every line end
  int Used = 0;
  char Buffer[BufferSize];
};

// Standard output as the program's console stream.
extern TextOutput StdOut;
// Standard error, for programs that keep their messages apart from their output.
extern TextOutput StdErr;

// Creates the named file, or empties it when it exists; an empty name writes to standard output
// through a stream of its own.
int OpenOutput(TextOutput& out, std::string_view name);
int WriteText(TextOutput& out, std::string_view text);
int WriteChar(TextOutput& out, char c);
int WriteNumber(TextOutput& out, std::int32_t number);
// Writes CR LF; a stream to a device is flushed here.
int WriteLineEnd(TextOutput& out);
int FlushOutput(TextOutput& out);
// Flushes and closes; standard output itself stays open.
int CloseFile(TextOutput& out);

// ---------------------------------------------------------------------------------------------
// Acting on copies: files held with their directory, what they are, and the calls that remove a
// name, put a hard link in its place or share a file's extents with another
//
// For twinlyst-paths. What a host cannot do it answers with ErrNotSupported: Windows shares no
// extents but on file systems that clone blocks (ReFS, Dev Drive), and exchanges no names.

// Error codes of the acts, beside the view's own.
enum : int {
  ErrOutputClosed = 6,     // standard output is closed, or open for reading only
  ErrNotSameDevice = 17,   // the files lie on two file systems, or on two mounts of one
  ErrInUse = 32,           // another program holds the file open
  ErrNotSupported = 50,    // the file system, or the host, cannot do what was asked
  ErrBrokenPipe = 109,     // the program that read standard output has gone
  ErrTooManyLinks = 1142,  // the file has as many names as its file system allows
};

// The start of twinlyst-paths, in place of StartPlatform, whose Ctrl-C handling ends a run with
// status 0: standard output and error ready, and argv the arguments as the view's UTF-8 bytes
// (Windows gives main those of the ANSI code page; they are taken from the wide command line).
void StartHostTool(int& argc, char**& argv);
// Whether a drive of a report's path is a place of this host: on Linux only C:, its root; on
// Windows every drive is the host's own.
bool DriveMapsToHost(char drive);
// Whether a host path lies below a host directory (as CanonicalHostDirectory gives it): in the
// host's separators, and on Windows ignoring the case of A to Z, as the view folds names.
bool HostPathBelow(std::string_view path, std::string_view dir);
// The directory part of a host path, through its last separator.
std::string_view HostDirectoryOf(std::string_view hostPath);

// A regular file of the view, open for reading, held with the directory it was found in, so
// that its name is checked and changed in that very directory and never by a path looked up
// again.
struct PlacedFile {
  ByteFile File;
  int Directory = -1;    // the directory's handle (a HANDLE on Windows, as ByteFile's)
  std::string Name;      // the file's name in it, as the host spells it
  std::string HostPath;  // for messages
};

// What a file is at one moment.
struct FileFacts {
  FileIdentity Identity;
  std::uint32_t Owner = 0;
  std::uint32_t Group = 0;
  std::uint32_t Mode = 0;   // the type and the permission bits
  std::uint64_t Links = 0;  // how many names it has
  std::int64_t Size = 0;
  std::int64_t Modified = 0;  // the last write, in nanoseconds since 1970
  std::int64_t Changed = 0;   // the last change of its bytes or its facts, in nanoseconds
};

// What a placed file is opened for. Linux reads it either way (names change in its directory,
// and shared extents need no more); Windows asks for the rights the act takes on the file
// itself, and lets no one else write it while it is held: another program that holds it open
// for writing makes the open fail with ErrInUse.
enum class PlaceFor {
  Keeping,   // the kept file: read, linked
  Changing,  // a copy removed or replaced: read, and its name removed or moved by its handle
  Sharing,   // a copy given the kept file's extents: read and written
};

// Opens a regular file of the view for reading as OpenRead does (no link followed, the type
// checked before and after the open) and keeps the directory it lies in open.
int OpenPlaced(PlacedFile& file, std::string_view dosName, PlaceFor use);
// Closes the file and its directory; gives the first failure.
int ClosePlaced(PlacedFile& file);
// The facts of an open file, asked of the open file itself.
int FactsOfOpen(ByteFile& file, FileFacts& facts);
// The facts of whatever name in the placed file's directory is now, no link followed: 2 when
// nothing has that name.
int FactsOfName(const PlacedFile& file, std::string_view name, FileFacts& facts);
// Reads the file again from its first byte.
int RewindFile(ByteFile& file);

// ---------------------------------------------------------------------------------------------
// Directories below the top of a mask, read on any thread

// What a look below the tops of masks is told of the tops the read-ahead records (searches with
// no parent): a top recorded, with its directory's handle, the length of its directory in the
// view, its pattern and attributes; and a top about to be closed, its handle still open, with
// which the work below it ends. Told on the run's thread, outside the read-ahead's lock. Nothing
// is told where the host reads nothing ahead.
struct MaskTopWatch {
  void (*Recorded)(int fd, std::size_t dosLength, std::string_view pattern,
                   std::uint8_t attrs) = nullptr;
  void (*Closed)(int fd) = nullptr;
};
// Sets who is told; a watch of nulls: nobody.
void WatchMaskTops(const MaskTopWatch& watch);

// The calls below allocate nothing through operator new or AllocBlock, never stop the run and
// write nothing: a failure gives null, -1 or a code, and the walk meets it in its own place.
struct DirListing;      // a directory read whole, its entries as a search delivers them
struct ListingScratch;  // the blocks one thread's reads grow, kept from one directory to the next
// A scratch for one thread, or null when the heap has no room.
ListingScratch* TryNewListingScratch();
void FreeListingScratch(ListingScratch* scratch);
// A handle of its own of the directory a recorded top's handle names, to open paths below; -1
// when the host gives none.
int HoldDirectory(int fd);
void CloseHeldDirectory(int held);
// Reads the directory at path below held ("" for held itself; names joined by '/'), each step
// opened with no link followed, as a search for pattern and attrs delivers it, with the walk's
// own judge; null when that fails, passes the bounds of a listing read ahead, or cancelled is
// set. The listing keeps its directory open only when it has holdFrom entries or more.
DirListing* ReadListingBelow(int held, const char* path, std::string_view pattern,
                             std::uint8_t attrs, std::uint32_t holdFrom, ListingScratch& scratch,
                             const std::atomic<bool>& cancelled);
std::uint32_t ListedEntryCount(const DirListing& listing);
// What a listing shows, entry by entry, in the view's order.
class ListingVisitor {
 public:
  // A subdirectory the walk would enter.
  virtual void Subdirectory(std::string_view name) = 0;
  // A regular file, its size and identity as the read saw them.
  virtual void RegularFile(std::string_view name, std::int64_t size,
                           const FileIdentity& identity) = 0;

 protected:
  ~ListingVisitor() = default;
};
void VisitListing(const DirListing& listing, ListingVisitor& visitor);
// Offers a long listing read whole below the top of a mask (its pattern and attributes), its
// directory held, to the read-ahead, which takes it in place of reading that directory again.
// rootFd is the handle of the walk's search at that top: once that search is closed, nothing is
// taken for it. Gives false, the listing left to the caller, when it is not taken; a listing
// taken is the read-ahead's to free.
bool OfferListingAhead(DirListing* listing, int rootFd, std::string_view pattern,
                       std::uint8_t attrs);
// Closes the listing's directory and frees its block; null is ignored.
void FreeListing(DirListing* listing);
// Opens the regular file at path below held for reading, no link on the way, and tells what the
// open file is; gives 0, or the code of what failed (the file left closed).
int OpenFileBelow(int held, const char* path, ByteFile& file, FileFacts& facts);

// Gives the open file source one more name, in the directory of beside: a fresh name that no
// entry had, which is set in name. The link is made to the very file that is open, never to
// whatever a path names by then: where the host can link only by a name, the name source was
// found by is linked and the new name checked to be the open file. Gives ErrNotSameDevice or
// ErrTooManyLinks where the host refuses for those reasons, ErrFileNotFound when source has no
// name left.
int LinkBeside(PlacedFile& source, const PlacedFile& beside, std::string& name);
// Renames the entry from of the placed file's directory over the placed file's own name, in one
// step: the name always names one of the two files.
int RenameOver(const PlacedFile& file, std::string_view from);
// Swaps the entry other of the placed file's directory with the placed file's own name, in one
// step, so that neither file loses its name; ErrNotSupported where the file system cannot.
int ExchangeNames(const PlacedFile& file, std::string_view other);
// Moves the placed file's own name to a fresh name of its directory, set in temporary, never
// over an entry that exists; ErrNotSupported where the file system cannot refuse that.
int MoveAside(const PlacedFile& file, std::string& temporary);
// Moves the entry temporary back to the placed file's own name, unless something has it now.
int MoveBack(const PlacedFile& file, std::string_view temporary);
// Removes the entry name from the placed file's directory.
int RemoveName(const PlacedFile& file, std::string_view name);
// The temporary names an earlier run left in the placed file's directory when it was stopped
// between its calls; none of a run that is still going.
int LeftTemporaryNames(const PlacedFile& file, std::vector<std::string>& names);
// Whether two placed files' directories are one directory seen twice (through two mounts): a
// fresh name made in a's directory shows in b's. Changes neither file; the name is taken away.
int ProbeSameDirectory(const PlacedFile& a, const PlacedFile& b, bool& same);

// Whether another program holds the file open, asked by a write lease on it: ErrInUse when one
// does. While the lease is held an open of the file by anyone else waits until it is dropped.
// ErrNotSupported where the host grants no lease (some file systems, another owner's file).
int HoldWriteLease(ByteFile& file);
void DropWriteLease(ByteFile& file);
// Whether someone else began to open the file while its lease was held: the lease is being
// broken, and that open waits for it.
bool LeaseBroken(ByteFile& file);
// Puts the file's data on the disk, so that a later rename need not wait for it.
int SyncFileData(ByteFile& file);
// The file's extended attributes (ACLs among them), names and values in one text, in the order
// of their names; empty when it has none or its file system has none.
int AttributesOf(ByteFile& file, std::string& attributes);

// What a copy's extents are to the kept file's: bytes of the copy's first size bytes that lie in
// extents of data (holes and inline data are none), and those of them at the very places on
// the disk where the kept file has the same bytes of its own, shared.
struct SharedExtents {
  std::int64_t Data = 0;
  std::int64_t Shared = 0;
};
// ErrNotSupported where the file system does not tell its extents.
int ExtentsSharedWith(ByteFile& kept, ByteFile& copy, std::int64_t size, SharedExtents& extents);

// Asks the host to share length bytes at offset of source with the same range of dest, where
// the host itself finds them equal, comparing them while it holds both ranges still: shared is
// how many bytes it shared, differs whether it found them different and changed nothing. Gives
// ErrNotSupported where the file system cannot share, ErrNotSameDevice across file systems.
int ShareExtents(ByteFile& source, ByteFile& dest, std::int64_t offset, std::int64_t length,
                 std::int64_t& shared, bool& differs);

// The absolute host path of a host directory as the host resolves it, links followed.
int CanonicalHostDirectory(std::string_view hostPath, std::string& canonical);
// The size of a regular file of the view, without opening it.
int SizeInView(std::string_view dosName, std::int64_t& size);
// Whether standard error is a terminal that a person watches.
bool StdErrIsTerminal();
// Whether a write to standard output could reach it now: 0, or ErrOutputClosed, ErrBrokenPipe
// (its reader has gone) or the error a write would meet (a full disk). Writes nothing.
int ProbeStandardOutput();

// The signals that stop the acts. A pipe whose reader has gone makes a write fail rather than
// end the program; an interrupt, a termination or a hang-up is noted and waits while it is held.
void PrepareActSignals();
// Holds the stop signals back over one act's calls, and lets them in again.
void HoldActSignals();
void ReleaseActSignals();
// Whether a stop signal came.
bool StopSignalled();
// Ends the program as the stop signal that came would have ended it.
[[noreturn]] void EndByStopSignal();
// A clock for pacing what a person sees: milliseconds since some fixed moment.
std::int64_t MonotonicMilliseconds();
