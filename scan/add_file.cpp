// An accepted file of the walk, made ready in walk order and handed to the digest pipeline.
#include "app/settings.h"
#include "scan/pipeline.h"
#include "scan/scan.h"

std::int32_t UnopenedFiles = 0;

// The file is made ready here, in walk order, read-only whatever the caller's open mode; its open
// and digest follow on the pipeline, and so does a failure to make it ready, so that it ends the
// run or counts in its place, whoever opens the file.
void AddFile(std::string_view path) {
  PreparedOpen* file = nullptr;
  std::int64_t size = 0;
  int code = PrepareOpen(path, !WorkersOpenFiles(), file, size);
  QueueFile(file, code, path, size);
}
