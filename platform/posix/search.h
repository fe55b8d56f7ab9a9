// What the searches (search.cpp) tell the rest of the host half: the entry delivered last, the
// directories of open and closed searches. platform/posix only.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

struct SearchState;

// The open search whose directory is the longest leading part of an expanded DOS path; gives the
// length of that part, the search's directory descriptor and its host path.
bool FindOpenSearchBase(std::string_view expandedPath, std::size_t& dosLength, int& dirFd,
                        std::string& hostDir);

// When an expanded DOS path equals, ignoring case, the path of the entry a search delivered last
// (and that search is still open): the search's directory descriptor, the entry's host name, the
// search's host directory and what the search saw of the entry.
bool FindLastDelivered(std::string_view expandedPath, int& dirFd, std::string& hostName,
                       std::string& hostDir, const struct stat*& seen);
// The same entry's search, host name and what the search saw of it, without copying them; null
// when the path is not that entry's.
SearchState* LastDeliveredEntry(std::string_view expandedPath, const std::string*& hostName,
                                const struct stat*& seen);
// The descriptor of that entry when its search opened it to see it, which the caller then owns;
// -1 when it did not or when the entry is no regular file.
int TakeLastDeliveredFd();
// The same for a directory the search delivered last, with what fstat said of that descriptor;
// gives the errno of its open when that failed in a way the walk meets (fd -1), else 0. With
// neither, the directory was not opened to be seen.
int TakeDeliveredDirectory(int& fd, struct stat& st);
// Says that the walk prepares the open of the entry delivered last, so that the searches go on
// opening the files they deliver to see them.
void WantLastDelivered();

// A search's directory stays open for a file to be opened through it on a worker, also after the
// walk has closed the search, until the file's open is released (from any thread).
void HoldSearchDirectory(SearchState* search);
void ReleaseSearchDirectory(SearchState* search);
int SearchDirectoryFd(const SearchState* search);
// Closes the directories of closed searches that no file waits for any more; gives whether one
// was closed. The run's thread only.
bool ReleaseClosedSearches();
