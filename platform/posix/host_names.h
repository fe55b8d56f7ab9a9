// How names of the DOS view reach host files; shared by the platform's own files only.
#pragma once

#include <string>
#include <string_view>

// Opens a DOS-view name (absolute or relative, "/" or "\") on the host with open(2) flags and mode.
// Each component is found ignoring ASCII case, an exact match first. With O_CREAT a last component
// that matches nothing is created as given. Gives 0 and the descriptor, or the DOS error code.
int OpenHostName(std::string_view dosName, int flags, int mode, int& fd);

// The host path of an expanded DOS-view directory name, found the same way.
int ResolveHostDirectory(std::string_view expandedDir, std::string& hostDir);

// The open search whose directory is the longest leading part of an expanded DOS path; gives the
// length of that part and the search's host directory. Spares name resolution a walk from the root.
bool FindOpenSearchBase(std::string_view expandedPath, std::size_t& dosLength,
                        std::string& hostDir);

// When an expanded DOS path equals, ignoring case, the path of the entry a search delivered last
// (and that search is still open): the search's directory descriptor and the entry's host name.
bool FindLastDelivered(std::string_view expandedPath, int& dirFd, std::string& hostName);

// The platform's share of the start: standard output's stream, the stops' handlers, Ctrl-C.
void StartStops();
