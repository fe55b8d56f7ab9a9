// The floor of a run over a tree: what any tool that reads and digests every byte must spend on
// this machine. On one thread per CPU it may run on, it walks the tree taking each entry's type
// from the directory read, passes over hidden names as Twinlyst does, takes the sizes of the
// regular files, and then opens, reads and digests every file, the largest first, each thread
// in the 16 MD5 lanes (AVX2 or AVX-512; it refuses to run without them), but for the files of
// 8 MiB or more, which go first, each in one stream of OpenSSL's MD5 where there are two threads
// or more. It writes no report,
// keeps no digest and compares nothing.
// Usage: floor DIR   (prints the files, the bytes and the phases' times on standard error)
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scan/md5_lanes.h"

namespace {

// Reads of this size leave the reads' system time, not their count, to set the pace.
constexpr std::size_t ReadSize = 128 * 1024;
// Files from this size on are digested alone, each in one stream.
constexpr std::int64_t LargeSize = 8 << 20;
// Files from this size on are begun first, the largest first, so that no large file is left to
// the end with its lane alone.
constexpr std::int64_t LaneSize = 4 << 20;

struct File {
  std::uint32_t Dir = 0;  // its directory, in the walk's list of them
  std::string Name;
  std::int64_t Size = 0;
};

// The directories still to be read, shared by the walking threads, and the files they found.
struct Walk {
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<std::string> Dirs;       // every directory met, by its index
  std::vector<std::uint32_t> Pending;  // those still to be read
  int Reading = 0;                     // threads reading a directory, which may add to Pending
  std::vector<File> Files;
};

// Reads one directory: its subdirectories go to the walk, its regular files with their sizes to
// found. Types come from the directory read; a size needs a stat, for the largest go first.
void ReadDirectory(std::uint32_t index, const std::string& dir, Walk& walk,
                   std::vector<File>& found) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    close(fd);
    return;
  }
  std::vector<std::string> subdirs;
  while (dirent* entry = readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    unsigned char type = entry->d_type;
    if (type != DT_DIR && type != DT_REG && type != DT_UNKNOWN) continue;
    if (type == DT_DIR) {
      subdirs.push_back(dir + "/" + entry->d_name);
      continue;
    }
    struct stat st;
    if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) subdirs.push_back(dir + "/" + entry->d_name);
    if (S_ISREG(st.st_mode)) found.push_back({index, entry->d_name, st.st_size});
  }
  closedir(listing);
  std::lock_guard<std::mutex> hold(walk.Lock);
  for (std::string& sub : subdirs) {
    walk.Pending.push_back(static_cast<std::uint32_t>(walk.Dirs.size()));
    walk.Dirs.push_back(std::move(sub));
  }
  walk.Changed.notify_all();
}

// One walking thread: the next directory while any is pending or may still come.
void WalkSome(Walk& walk) {
  std::vector<File> found;
  std::unique_lock<std::mutex> hold(walk.Lock);
  for (;;) {
    walk.Changed.wait(hold, [&] { return !walk.Pending.empty() || walk.Reading == 0; });
    if (walk.Pending.empty()) break;
    std::uint32_t index = walk.Pending.back();
    walk.Pending.pop_back();
    std::string dir = walk.Dirs[index];
    ++walk.Reading;
    hold.unlock();
    ReadDirectory(index, dir, walk, found);
    hold.lock();
    --walk.Reading;
    walk.Changed.notify_all();
  }
  for (File& file : found) walk.Files.push_back(std::move(file));
}

// The regular files below top, on threads walking at once, and the directories they lie in.
std::vector<File> WalkTree(const std::string& top, int threads, std::vector<std::string>& dirs) {
  Walk walk;
  walk.Dirs.push_back(top);
  walk.Pending.push_back(0);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back([&] { WalkSome(walk); });
  for (std::thread& thread : pool) thread.join();
  dirs = std::move(walk.Dirs);
  return std::move(walk.Files);
}

// One thread's share of the work: the next file of the list, while there is one.
struct Work {
  std::vector<File>* Files = nullptr;
  const std::vector<std::string>* Dirs = nullptr;
  std::size_t Large = 0;  // the files at the head of the list digested alone
  std::atomic<std::size_t> Next{0};
  std::atomic<std::int64_t> Bytes{0};
};

// A file being read into one lane: its descriptor and the lane's own buffer.
struct LaneFile {
  int Fd = -1;
  std::int64_t Left = 0;  // bytes the walk saw that are still to be read
  std::unique_ptr<unsigned char[]> Buffer{new unsigned char[ReadSize]};
};

// Gives a hungry lane its file's next bytes, or ends its message at the end of the file; a read
// that brings the last of the bytes the walk saw ends it at once, without a read of nothing.
void Feed(Md5Lanes& lanes, int lane, LaneFile& file, Work& work) {
  ssize_t got = file.Left > 0 ? read(file.Fd, file.Buffer.get(), ReadSize) : 0;
  if (got > 0) {
    work.Bytes += got;
    file.Left -= got;
    lanes.Supply(lane, file.Buffer.get(), static_cast<std::size_t>(got));
  }
  if (got <= 0 || file.Left <= 0) lanes.End(lane);
}

// The descriptor of one directory, kept while a thread's files lie in it.
struct DirCache {
  std::uint32_t Index = UINT32_MAX;
  int Fd = -1;
  ~DirCache() {
    if (Fd >= 0) close(Fd);
  }
  int For(std::uint32_t index, const std::vector<std::string>& dirs) {
    if (index == Index) return Fd;
    if (Fd >= 0) close(Fd);
    Index = index;
    Fd = open(dirs[index].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return Fd;
  }
};

int OpenFile(const File& file, const Work& work, DirCache& dirs) {
  int dir = dirs.For(file.Dir, *work.Dirs);
  return dir < 0 ? -1 : openat(dir, file.Name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

// Starts the next file of the list in a free lane; false when none is left.
bool StartNext(Md5Lanes& lanes, int lane, LaneFile& file, Work& work, DirCache& dirs) {
  for (;;) {
    std::size_t i = work.Next++;
    if (i >= work.Files->size()) return false;
    file.Fd = OpenFile((*work.Files)[i], work, dirs);
    if (file.Fd < 0) continue;
    file.Left = (*work.Files)[i].Size;
    lanes.Begin(lane);
    Feed(lanes, lane, file, work);
    return true;
  }
}

// Digests one large file as a stream of its own: in a lane it would wait for fifteen others, and
// at its end there are none.
void DigestAlone(const File& file, Work& work, std::vector<unsigned char>& buffer, DirCache& dirs) {
  int fd = OpenFile(file, work, dirs);
  if (fd < 0) return;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_md5(), nullptr);
  ssize_t got = 0;
  while ((got = read(fd, buffer.data(), buffer.size())) > 0) {
    EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(got));
    work.Bytes += got;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  close(fd);
}

// Takes the large files at the head of the list one by one, then keeps all 16 lanes busy with
// the others until none is left.
void DigestInLanes(Work& work) {
  std::vector<unsigned char> buffer(1 << 20);
  DirCache dirs;
  for (std::size_t i = work.Next; i < work.Large; i = work.Next) {
    if (work.Next.compare_exchange_strong(i, i + 1)) {
      DigestAlone((*work.Files)[i], work, buffer, dirs);
    }
  }
  auto lanes = std::make_unique<Md5Lanes>();
  std::vector<LaneFile> files(Md5LaneCount);
  int busy = 0;
  bool more = true;
  for (int lane = 0; lane < Md5LaneCount && more; ++lane) {
    more = StartNext(*lanes, lane, files[lane], work, dirs);
    busy += more ? 1 : 0;
  }
  unsigned char digest[16];
  while (busy > 0) {
    lanes->Run();
    for (int lane = 0; lane < Md5LaneCount; ++lane) {
      if (lanes->Done(lane)) {
        lanes->TakeDigest(lane, digest);
        close(files[lane].Fd);
        --busy;
        if (StartNext(*lanes, lane, files[lane], work, dirs)) ++busy;
      } else if (lanes->Busy(lane) && lanes->Hungry(lane)) {
        Feed(*lanes, lane, files[lane], work);
      }
    }
  }
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  if (!Md5LanesSupported()) {
    std::fprintf(stderr, "%s: this CPU has no MD5 lanes (AVX2 or AVX-512)\n", argv[0]);
    return 2;
  }
  cpu_set_t cpus;
  int threads = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  auto start = std::chrono::steady_clock::now();
  std::string top = argv[1];
  while (top.size() > 1 && top.back() == '/') top.pop_back();
  std::vector<std::string> dirs;
  std::vector<File> files = WalkTree(top, threads, dirs);
  // The large files first, largest first; the others by directory, so that each thread opens a
  // directory once for a run of its files.
  std::stable_sort(files.begin(), files.end(), [](const File& a, const File& b) {
    bool largeA = a.Size >= LaneSize, largeB = b.Size >= LaneSize;
    if (largeA != largeB) return largeA;
    return largeA ? a.Size > b.Size : a.Dir < b.Dir;
  });
  double walked = SecondsSince(start);
  Work work;
  work.Files = &files;
  work.Dirs = &dirs;
  // One thread does better with every file in its lanes, the large ones begun first.
  while (threads > 1 && work.Large < files.size() && files[work.Large].Size >= LargeSize) {
    ++work.Large;
  }
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back([&] { DigestInLanes(work); });
  for (std::thread& thread : pool) thread.join();
  std::fprintf(stderr, "%zu files, %lld bytes, %d threads: walk %.3f s, all %.3f s\n", files.size(),
               static_cast<long long>(work.Bytes.load()), threads, walked, SecondsSince(start));
  return 0;
}
