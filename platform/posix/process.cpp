#include <limits.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/posix/host_names.h"

extern char** environ;

namespace {

int ArgCount = 0;
char** ArgValues = nullptr;

// A host path in the DOS view: drive C: is the host root, separators are backslashes.
std::string HostToDos(std::string_view hostPath) {
  std::string dos = "C:";
  for (char c : hostPath) dos += (c == '/') ? '\\' : c;
  if (dos.size() == 2) dos += '\\';
  return dos;
}

// Drive C:'s current directory: the process's working directory, read once. Empty when the view
// cannot name it (removed, too long to hold a name below it, or holding a character no name of
// the view may hold): relative names then stay relative and reach the working directory itself.
const std::string& CurrentDirectory() {
  static const std::string current = [] {
    char* host = getcwd(nullptr, 0);
    if (host == nullptr) return std::string();
    std::string dos = HostToDos(host);
    bool nameable = dos.size() + 2 <= ShortString::MaxLength &&
                    dos.find_first_of(std::string_view("\r\n", 2), 2) == std::string::npos &&
                    std::string_view(host).find('\\') == std::string_view::npos;
    std::free(host);
    return nameable ? dos : std::string();
  }();
  return current;
}

}  // namespace

void StartPlatform(int argc, char** argv) {
  ArgCount = argc;
  ArgValues = argv;
  StartStops();
  CurrentDirectory();
}

int ArgumentCount() {
  return ArgCount > 0 ? ArgCount - 1 : 0;
}

ShortString Argument(int i) {
  if (i < 0 || i >= ArgCount) return ShortString();
  return ShortString(ArgValues[i]);
}

ShortString ProgramPath() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof buffer)) return ShortString();
  return ShortString(HostToDos(std::string_view(buffer, static_cast<std::size_t>(n))));
}

ShortString GetEnvValue(std::string_view name) {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::size_t equals = text.find('=');
    if (equals != std::string_view::npos && EqualIgnoringCase(text.substr(0, equals), name)) {
      return ShortString(text.substr(equals + 1));
    }
  }
  return ShortString();
}

ShortString ExpandPath(std::string_view p, bool longNames) {
  return ExpandPathFrom(p, CurrentDirectory(), longNames);
}

int UsableCpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}
