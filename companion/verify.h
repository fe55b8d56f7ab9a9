// Digesting the files of a group again, to tell which of them are still copies.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "platform/platform.h"

using Digest = std::array<unsigned char, 16>;

// The MD5 digest of the rest of an open file, read to its end; gives 0 or the error code.
int DigestOpenFile(ByteFile& file, Digest& digest);

// The index of the group's digest among digests: the digest that the most files share, and of
// digests shared by equally many files, the one met first.
std::size_t GroupDigestIndex(const std::vector<Digest>& digests);
