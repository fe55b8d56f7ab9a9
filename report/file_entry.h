// The record of one accepted file: one heap block of 16 digest bytes, then the path's length byte
// and its characters, nothing after them (17 + length bytes); and FileList, the records of a run.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/platform.h"
#include "report/item_list.h"

constexpr int DigestSize = 16;

// An entry block; its bytes are reached only through the functions below.
struct FileEntry;

// Allocates an entry for digest and path (cut to 255), or ends the run by the out-of-memory stop.
inline FileEntry* NewFileEntry(const unsigned char* digest, std::string_view path) {
  std::size_t length = path.size() < 255 ? path.size() : 255;
  auto* bytes = static_cast<unsigned char*>(AllocBlock(DigestSize + 1 + length));
  std::memcpy(bytes, digest, DigestSize);
  StoreText(bytes + DigestSize, path);
  return reinterpret_cast<FileEntry*>(bytes);
}
inline void FreeFileEntry(FileEntry* entry) {
  FreeBlock(entry);
}

inline const unsigned char* EntryDigest(const FileEntry* entry) {
  return reinterpret_cast<const unsigned char*>(entry);
}
inline std::string_view EntryPath(const FileEntry* entry) {
  return StoredText(EntryDigest(entry) + DigestSize);
}

// The entries of every accepted file, in walk order: filled by the digest pipeline, consumed by
// the report.
extern ListOf<FileEntry>* FileList;
