// Windows side of keeping a console window of the run's own open.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/platform.h"

namespace lzhdat {
namespace platform {
namespace {

// Neither call exists on Windows 9x, so both are looked up.
using ProcessListCall = DWORD(WINAPI*)(LPDWORD, DWORD);
using ConsoleWindowCall = HWND(WINAPI*)();

template <typename Call>
Call Kernel32Call(const char* name) {
  return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name)));
}

bool IsConsole(DWORD stream) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(stream), &mode) != 0;
}

bool IsModifierKey(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return true;
    default:
      return false;
  }
}

}  // namespace

ConsoleFacts DescribeConsole() {
  ConsoleFacts facts;
  if (const auto list = Kernel32Call<ProcessListCall>("GetConsoleProcessList")) {
    facts.processListKnown = true;
    // With more processes than room the call gives the number it needs,
    // which is above 1 as well.
    DWORD ids[2] = {};
    facts.processes = list(ids, 2);
  }
  if (const auto window = Kernel32Call<ConsoleWindowCall>("GetConsoleWindow")) {
    const HWND shown = window();
    facts.windowShown = shown != nullptr && IsWindowVisible(shown) != 0;
  }
  facts.inputIsConsole = IsConsole(STD_INPUT_HANDLE);
  facts.outputIsConsole = IsConsole(STD_OUTPUT_HANDLE);
  facts.errorIsConsole = IsConsole(STD_ERROR_HANDLE);
  return facts;
}

void WaitForKey() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(input, &mode) == 0) return;
  // A key pressed while the run went on would close the window before its
  // last lines could be read.
  FlushConsoleInputBuffer(input);
  // Without processed input Ctrl+C arrives as a key, and the run keeps its
  // exit status; without line input a key arrives as it is pressed.
  SetConsoleMode(input, 0);
  for (;;) {
    INPUT_RECORD record{};
    DWORD read = 0;
    if (ReadConsoleInputA(input, &record, 1, &read) == 0 || read == 0) break;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
        !IsModifierKey(record.Event.KeyEvent.wVirtualKeyCode)) {
      break;
    }
  }
  SetConsoleMode(input, mode);
}

}  // namespace platform
}  // namespace lzhdat
