#include "app/settings.h"
#include "scan/pipeline.h"
#include "scan/scan.h"

std::int32_t UnopenedFiles = 0;

// The file is opened here, in walk order, read-only whatever the caller's open mode; the digest
// follows on the pipeline. A run out of handles or memory, or on a failing disk, cannot go on;
// any other failure only leaves the file unopened.
void AddFile(std::string_view path) {
  std::uint8_t savedMode = OpenMode;
  OpenMode = 0;
  ByteFile file;
  int code = OpenRead(file, path);
  OpenMode = savedMode;
  if (RunCannotGoOn(code)) IoErrorStop(code);
  if (code != 0) {
    ++UnopenedFiles;
    return;
  }
  QueueFile(file, path);
}
