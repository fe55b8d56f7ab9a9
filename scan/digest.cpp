#include "app/settings.h"
#include "scan/file_entry.h"
#include "scan/scan.h"

std::int32_t UnopenedFiles = 0;

namespace {

// One MD5 stream for the whole run, restarted for every file.
Md5Stream& RunMd5Stream() {
  static Md5Stream* stream = NewMd5Stream();
  Md5Start(*stream);
  return *stream;
}

// One read buffer for the whole run, reused by every file.
unsigned char* ReadBuffer(std::uint32_t blockSize) {
  static unsigned char* buffer = nullptr;
  static std::uint32_t size = 0;
  if (size < blockSize) {
    FreeBlock(buffer);
    buffer = static_cast<unsigned char*>(AllocBlock(blockSize));
    size = blockSize;
  }
  return buffer;
}

void DigestContent(ByteFile& file, std::uint32_t blockSize, Md5Stream& stream) {
  unsigned char* buffer = ReadBuffer(blockSize);
  std::uint32_t count = 0;
  do {
    IoCheck(ReadBlock(file, buffer, blockSize, count));
    Md5Add(stream, buffer, count);
  } while (count == blockSize);
}

}  // namespace

bool DigestFile(std::string_view name, std::uint32_t blockSize, unsigned char* digest) {
  Md5Stream& stream = RunMd5Stream();
  std::uint8_t savedMode = OpenMode;
  OpenMode = 0;
  ByteFile file;
  // A file that cannot be opened is passed over silently; a run out of handles or memory, or on
  // a failing disk, cannot go on.
  int code = OpenRead(file, name);
  if (RunCannotGoOn(code)) IoErrorStop(code);
  bool opened = code == 0;
  if (opened) {
    DigestContent(file, blockSize, stream);
    IoCheck(CloseFile(file));
  }
  Md5Finish(stream, digest);
  OpenMode = savedMode;
  return opened;
}

void AddFile(std::string_view path) {
  unsigned char digest[DigestSize];
  if (!DigestFile(path, 1024, digest)) {
    ++UnopenedFiles;
    return;
  }
  Append(FileList, NewFileEntry(digest, path));
}
