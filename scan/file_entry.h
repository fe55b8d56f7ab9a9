// The record of one accepted file: one heap block of 16 digest bytes, then the path's length byte
// and its characters, nothing after them (17 + length bytes).
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/platform.h"

constexpr int DigestSize = 16;

using FileEntry = unsigned char;  // the first byte of an entry block

// Allocates an entry for digest and path (cut to 255), or ends the run by the out-of-memory stop.
inline FileEntry* NewFileEntry(const unsigned char* digest, std::string_view path) {
  std::size_t length = path.size() < 255 ? path.size() : 255;
  auto* entry = static_cast<FileEntry*>(AllocBlock(DigestSize + 1 + length));
  std::memcpy(entry, digest, DigestSize);
  StoreText(entry + DigestSize, path);
  return entry;
}
inline void FreeFileEntry(FileEntry* entry) {
  FreeBlock(entry);
}

inline const unsigned char* EntryDigest(const FileEntry* entry) {
  return entry;
}
inline std::string_view EntryPath(const FileEntry* entry) {
  return StoredText(entry + DigestSize);
}
