#include <openssl/evp.h>

#include "app/settings.h"
#include "scan/file_entry.h"
#include "scan/scan.h"

std::int32_t UnopenedFiles = 0;

namespace {

// The MD5 context and algorithm, made once and reused for every file.
EVP_MD_CTX* Md5Context() {
  static EVP_MD_CTX* context = nullptr;
  static EVP_MD* md5 = nullptr;
  if (context == nullptr) {
    md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    context = EVP_MD_CTX_new();
    if (md5 == nullptr || context == nullptr) OutOfMemoryStop();
  }
  if (EVP_DigestInit_ex(context, md5, nullptr) != 1) OutOfMemoryStop();
  return context;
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

void DigestContent(ByteFile& file, std::uint32_t blockSize, EVP_MD_CTX* context) {
  unsigned char* buffer = ReadBuffer(blockSize);
  std::uint32_t count = 0;
  do {
    IoCheck(ReadBlock(file, buffer, blockSize, count));
    if (count > 0 && EVP_DigestUpdate(context, buffer, count) != 1) OutOfMemoryStop();
  } while (count == blockSize);
}

}  // namespace

bool DigestFile(std::string_view name, std::uint32_t blockSize, unsigned char* digest) {
  EVP_MD_CTX* context = Md5Context();
  std::uint8_t savedMode = OpenMode;
  OpenMode = 0;
  ByteFile file;
  bool opened = OpenRead(file, name) == 0;  // a file that cannot be opened is passed over silently
  if (opened) {
    DigestContent(file, blockSize, context);
    IoCheck(CloseFile(file));
  }
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context, digest, &length) != 1) OutOfMemoryStop();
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
