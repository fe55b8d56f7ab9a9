// How names of the view reach host files on Windows; shared by the platform's own files only.
// The view is the host's own here: drives, current directories, case and attributes are what
// Windows keeps. Names are UTF-8 bytes in the view and UTF-16 below it, converted here, and
// without allocating by the read-ahead's pair in dir_listing.h.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/platform.h"

// UTF-8 bytes of the view as UTF-16 for the wide API; bytes that are not UTF-8 become U+FFFD.
std::wstring WideOf(std::string_view utf8);
// A host name or path in UTF-16 as the view's UTF-8 bytes; an unpaired surrogate becomes U+FFFD.
std::string Utf8Of(std::wstring_view wide);
// Whether an expanded path lies on a drive of the view ("D:\..."); a UNC name does not.
bool OnDrive(std::string_view expanded);
// The host path of an expanded view path ("D:\pics\a.jpg") in the \\?\ form, which reaches paths
// longer than MAX_PATH and takes every name literally (no device names, no trimmed dots).
std::wstring LongHostPath(std::string_view expanded);

// Whether an open handle is a regular file: on a disk, neither a directory nor a link, junction
// or mount point.
bool IsRegularFile(HANDLE handle);
// Which file a handle is open on: the volume's serial number and the file's ID on it.
int IdentityOfHandle(HANDLE handle, FileIdentity& identity);

// Opens a view name (absolute or relative, "/" or "\") with CreateFileW's access, disposition and
// flags; a file only to be read is held to a regular file, never a link or a device. Gives 0 and
// the handle, or the DOS error code.
int OpenHostName(std::string_view dosName, DWORD access, DWORD disposition, HANDLE& handle);

// When an expanded view path equals, ignoring case, the path of the entry a search delivered
// last (and that search is still open): that path as the host spells it.
bool FindLastDelivered(std::string_view expandedPath, std::string& spelled);

// Standard output and error on the process's handles, the console's code pages UTF-8 for the
// run (HostExit puts them back), and no dialog for a drive that is not ready.
void StartStreamsInUtf8();
// The platform's share of the start: standard output's stream, the stops, Ctrl-C and Ctrl-Break.
void StartStops();
// Puts StdOut and StdErr on the process's standard handles, StdOut guarded against the handler.
void StartStandardStreams();
