// Reading a small file of the view in tests: what its first read gives, then the close.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/platform.h"

// The bytes of an open file, up to 256, from one read; closes it. code is the read's.
inline std::string ReadAndClose(ByteFile& file, int& code) {
  char buffer[256];
  std::uint32_t count = 0;
  code = ReadBlock(file, buffer, sizeof buffer, count);
  EXPECT_EQ(CloseFile(file), 0);
  return std::string(buffer, count);
}
