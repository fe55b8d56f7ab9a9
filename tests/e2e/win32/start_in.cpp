// start_in [--hold FILE] DIRECTORY PROGRAM [ARGUMENT...]: runs PROGRAM with its current directory
// set to DIRECTORY by Windows itself, which may be a place no Linux directory can stand for (a
// share, \\server\share\...), and ends with PROGRAM's exit status. With --hold, FILE is held
// open for writing while PROGRAM runs, sharing everything, so that only PROGRAM's own sharing can
// refuse it: only a Windows program's open is seen by another under wine. Status 125: the directory
// could not be set or the file opened; 127: the program could not be started. Built for the
// end-to-end tests under wine.
#include <windows.h>

#include <string>

namespace {

// One argument of the command line the program gets: in double quotes when it holds a blank or
// is empty (the tests' arguments hold no quotes of their own).
std::wstring Quoted(const wchar_t* argument) {
  std::wstring text(argument);
  bool plain = !text.empty() && text.find_first_of(L" \t") == std::wstring::npos;
  return plain ? text : L"\"" + text + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  HANDLE held = INVALID_HANDLE_VALUE;
  if (argc > 2 && std::wstring(argv[1]) == L"--hold") {
    held =
        CreateFileW(argv[2], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 125;
    argc -= 2;
    argv += 2;
  }
  if (argc < 3 || !SetCurrentDirectoryW(argv[1])) return 125;
  std::wstring line = Quoted(argv[2]);
  for (int i = 3; i < argc; ++i) line += L" " + Quoted(argv[i]);
  STARTUPINFOW start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child = {};
  if (!CreateProcessW(argv[2], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                      &child)) {
    return 127;
  }
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 127;
  GetExitCodeProcess(child.hProcess, &status);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  return static_cast<int>(status);
}
