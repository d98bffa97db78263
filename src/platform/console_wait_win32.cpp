// Windows side of keeping a console window of the run's own open.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/platform.h"

namespace lzhdat {
namespace platform {
namespace {

// None of these calls exists on every Windows the tool runs on (Windows 9x
// has neither the process list nor sessions), so each is looked up.
using ProcessListCall = DWORD(WINAPI*)(LPDWORD, DWORD);
using ConsoleWindowCall = HWND(WINAPI*)();
using SessionCall = BOOL(WINAPI*)(DWORD, DWORD*);
using WindowStationCall = HWINSTA(WINAPI*)();
using ObjectInformationCall = BOOL(WINAPI*)(HANDLE, int, PVOID, DWORD, LPDWORD);
using WindowVisibleCall = BOOL(WINAPI*)(HWND);
using AncestorCall = HWND(WINAPI*)(HWND, UINT);
using ClassNameCall = int(WINAPI*)(HWND, LPWSTR, int);

template <typename Call>
Call LibraryCall(HMODULE library, const char* name) {
  if (library == nullptr) return nullptr;
  return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

template <typename Call>
Call Kernel32Call(const char* name) {
  return LibraryCall<Call>(GetModuleHandleA("kernel32.dll"), name);
}

template <typename Call>
Call User32Call(const char* name) {
  static const HMODULE user32 = LoadLibraryA("user32.dll");
  return LibraryCall<Call>(user32, name);
}

HWND ConsoleWindow() {
  const auto window = Kernel32Call<ConsoleWindowCall>("GetConsoleWindow");
  return window != nullptr ? window() : nullptr;
}

bool WindowVisible(HWND window) {
  const auto visible = User32Call<WindowVisibleCall>("IsWindowVisible");
  return window != nullptr && visible != nullptr && visible(window) != 0;
}

ConsoleWindowKind KindOf(HWND window) {
  if (window == nullptr) return ConsoleWindowKind::kNone;
  const auto className = User32Call<ClassNameCall>("GetClassNameW");
  wchar_t name[64] = {};
  if (className != nullptr && className(window, name, 64) > 0 && lstrcmpW(name, L"PseudoConsoleWindow") == 0) {
    return ConsoleWindowKind::kPseudo;
  }
  return ConsoleWindowKind::kClassic;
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
  if (const auto session = Kernel32Call<SessionCall>("ProcessIdToSessionId")) {
    DWORD id = 0;
    facts.sessionKnown = session(GetCurrentProcessId(), &id) != 0;
    facts.session = id;
  }
  const auto station = User32Call<WindowStationCall>("GetProcessWindowStation");
  const auto information = User32Call<ObjectInformationCall>("GetUserObjectInformationW");
  if (station != nullptr && information != nullptr) {
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    const HWINSTA own = station();
    facts.stationKnown = own != nullptr && information(own, UOI_FLAGS, &flags, sizeof flags, &needed) != 0;
    facts.stationVisible = (flags.dwFlags & WSF_VISIBLE) != 0;
  }
  if (const auto list = Kernel32Call<ProcessListCall>("GetConsoleProcessList")) {
    facts.processListKnown = true;
    // With more processes than room the call gives the number it needs,
    // which is above 1 as well.
    DWORD ids[2] = {};
    facts.processes = list(ids, 2);
  }
  facts.window = KindOf(ConsoleWindow());
  facts.inputIsConsole = IsConsole(STD_INPUT_HANDLE);
  facts.outputIsConsole = IsConsole(STD_OUTPUT_HANDLE);
  facts.errorIsConsole = IsConsole(STD_ERROR_HANDLE);
  return facts;
}

ConsoleWindowLook LookAtConsoleWindow() {
  ConsoleWindowLook look;
  const HWND window = ConsoleWindow();
  look.visible = WindowVisible(window);
  if (const auto ancestor = User32Call<AncestorCall>("GetAncestor")) {
    if (window != nullptr) look.rootOwnerVisible = WindowVisible(ancestor(window, GA_ROOTOWNER));
  }
  return look;
}

void PauseFor(unsigned milliseconds) { Sleep(milliseconds); }

namespace {

// The key that ended the wait; none when standard input is no console.
KEY_EVENT_RECORD ReadOneKey() {
  KEY_EVENT_RECORD key{};
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(input, &mode) == 0) return key;
  // A key pressed while the run went on would close the window, or answer
  // a question, before its lines could be read.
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
      key = record.Event.KeyEvent;
      break;
    }
  }
  SetConsoleMode(input, mode);
  return key;
}

}  // namespace

void WaitForKey() { ReadOneKey(); }

bool WaitForKeyIsYes() {
  const KEY_EVENT_RECORD key = ReadOneKey();
  // The virtual key is the letter the layout puts on the key, whatever
  // character the key types (a Cyrillic layout's Y key, say).
  const char typed = key.uChar.AsciiChar;
  return key.wVirtualKeyCode == 'Y' || typed == 'y' || typed == 'Y';
}

}  // namespace platform
}  // namespace lzhdat
