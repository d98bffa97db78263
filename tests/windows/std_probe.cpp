// Test helper: starts a program with no console and standard handles that
// lead nowhere, as a service or a scheduled task can start it, and waits.
//   lzhdat_std_probe null|invalid|stale COMMAND-LINE
// null passes 0 for all three handles, invalid INVALID_HANDLE_VALUE, stale
// handle values that are open here but never given to the child, so that
// the child's first files may be given the same values. Prints "exit N" and
// ends with the program's status.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "child_exit.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lzhdat_std_probe null|invalid|stale COMMAND-LINE\n");
    return 2;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  HANDLE handle = nullptr;
  if (std::wcscmp(argv[1], L"invalid") == 0) {
    handle = INVALID_HANDLE_VALUE;
  } else if (std::wcscmp(argv[1], L"stale") == 0) {
    // Not inheritable, so the value means nothing in the child.
    handle = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  } else if (std::wcscmp(argv[1], L"null") != 0) {
    std::fprintf(stderr, "unknown mode\n");
    return 2;
  }
  startup.hStdInput = startup.hStdOutput = startup.hStdError = handle;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, argv[2], nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &startup,
                     &process) == 0) {
    std::printf("cannot start: error %lu\n", GetLastError());
    return 2;
  }
  return WaitAndReportExit(process);
}
