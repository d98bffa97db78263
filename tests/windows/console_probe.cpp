// Test helper: runs a program in a console window of its own, as Explorer
// does for a console program, and reads what such a window shows.
//   lzhdat_console_probe start COMMAND-LINE
//     starts it with a new console, prints "pid N", waits for it to end,
//     prints "exit N" and ends with the program's status;
//   lzhdat_console_probe screen PID
//     prints the text of the console that process PID is attached to, one
//     line of the window a line, blanks at the end of each and after the
//     last text dropped; status 1 when it cannot attach.
// Attaching adds this process to the console while it reads, so a test asks
// only once the program has made its own decisions about the console.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "child_exit.h"

namespace {

int Start(wchar_t* commandLine) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr, &startup,
                     &process) == 0) {
    std::printf("cannot start: error %lu\n", GetLastError());
    return 2;
  }
  std::printf("pid %lu\n", process.dwProcessId);
  std::fflush(stdout);
  return WaitAndReportExit(process);
}

int Screen(DWORD pid) {
  // The output goes to the caller's stream, which is no console; the handle
  // is taken before the console changes.
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  FreeConsole();
  if (AttachConsole(pid) == 0) return 1;
  const HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (screen == INVALID_HANDLE_VALUE || GetConsoleScreenBufferInfo(screen, &info) == 0) {
    FreeConsole();
    return 1;
  }
  const SHORT width = info.dwSize.X;
  std::string text;
  std::string pending;  // blank lines kept until text follows them
  for (SHORT row = 0; row < info.dwSize.Y; ++row) {
    std::vector<char> line(static_cast<std::size_t>(width), ' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterA(screen, line.data(), static_cast<DWORD>(width), COORD{0, row}, &read);
    std::string cells(line.data(), read);
    while (!cells.empty() && (cells.back() == ' ' || cells.back() == '\0')) cells.pop_back();
    if (cells.empty()) {
      pending += "\n";
      continue;
    }
    text += pending + cells + "\n";
    pending.clear();
  }
  CloseHandle(screen);
  FreeConsole();
  DWORD written = 0;
  WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wcscmp(argv[1], L"start") == 0) return Start(argv[2]);
  if (argc == 3 && std::wcscmp(argv[1], L"screen") == 0) {
    return Screen(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
  }
  std::fprintf(stderr, "usage: lzhdat_console_probe start COMMAND-LINE | screen PID\n");
  return 2;
}
