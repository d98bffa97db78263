// Windows side of the console and of a run's early ends: the console window
// and its keys, the fault report, and the console events and faults that
// remove the scratch file.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <io.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/units.h"

namespace lzhdat {
namespace platform {

// ---- The console window and its keys ----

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

// ---- Faults and early ends ----

namespace {

// The scratch file an early end removes. Built before it is published; the
// console event arrives on a thread of its own and the fault report may run
// anywhere, so both only take it.
struct WatchedScratch {
  std::wstring wide;
  std::string narrow;
};
WatchedScratch g_watched;
std::atomic<WatchedScratch*> g_scratch{nullptr};
// The open scratch file, for 8-bit mode, where it must be closed before it
// can go. Whoever takes it out of here owns it.
std::atomic<std::FILE*> g_scratch_file{nullptr};

// Held while the scratch file is made and published, and while it is put in
// place and forgotten; a console event waits for it (see EndsHeld).
struct EndGuard {
  EndGuard() { InitializeCriticalSection(&section); }
  CRITICAL_SECTION section;
};
EndGuard g_end_guard;

void RemoveWatchedScratchFile() {
  const WatchedScratch* scratch = g_scratch.exchange(nullptr);
  if (scratch == nullptr) return;
  const auto remove = [&] {
    return (WideCharacters() ? DeleteFileW(scratch->wide.c_str()) : DeleteFileA(scratch->narrow.c_str())) != 0;
  };
  // In wide-character mode the file shares deletion, so it goes at once
  // (for good once the process has closed it); in 8-bit mode it does not,
  // and must be closed first.
  if (remove()) return;
  std::FILE* file = g_scratch_file.exchange(nullptr);
  if (file == nullptr) return;
  // Taken here, the file is this caller's: once the C library's lock on it
  // is held, no write of the run is inside it, and none gets in again, the
  // lock staying held until the process is gone.
  _lock_file(file);
  std::fclose(file);
  remove();
}

const char* FaultName(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "EXCEPTION_ACCESS_VIOLATION";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case EXCEPTION_BREAKPOINT: return "EXCEPTION_BREAKPOINT";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "EXCEPTION_DATATYPE_MISALIGNMENT";
    case EXCEPTION_FLT_DENORMAL_OPERAND: return "EXCEPTION_FLT_DENORMAL_OPERAND";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
    case EXCEPTION_FLT_INEXACT_RESULT: return "EXCEPTION_FLT_INEXACT_RESULT";
    case EXCEPTION_FLT_INVALID_OPERATION: return "EXCEPTION_FLT_INVALID_OPERATION";
    case EXCEPTION_FLT_OVERFLOW: return "EXCEPTION_FLT_OVERFLOW";
    case EXCEPTION_FLT_STACK_CHECK: return "EXCEPTION_FLT_STACK_CHECK";
    case EXCEPTION_FLT_UNDERFLOW: return "EXCEPTION_FLT_UNDERFLOW";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case EXCEPTION_IN_PAGE_ERROR: return "EXCEPTION_IN_PAGE_ERROR";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case EXCEPTION_INT_OVERFLOW: return "EXCEPTION_INT_OVERFLOW";
    case EXCEPTION_INVALID_DISPOSITION: return "EXCEPTION_INVALID_DISPOSITION";
    case EXCEPTION_NONCONTINUABLE_EXCEPTION: return "EXCEPTION_NONCONTINUABLE_EXCEPTION";
    case EXCEPTION_PRIV_INSTRUCTION: return "EXCEPTION_PRIV_INSTRUCTION";
    case EXCEPTION_SINGLE_STEP: return "EXCEPTION_SINGLE_STEP";
    case EXCEPTION_STACK_OVERFLOW: return "EXCEPTION_STACK_OVERFLOW";
    default: return "EXCEPTION_UNKNOWN";
  }
}

struct FaultBox {
  HWND owner;
  const char* text;
};

bool SomeoneCanAnswer() {
  const ConsoleFacts facts = DescribeConsole();
  if (facts.sessionKnown && facts.session == 0) return false;
  return !facts.stationKnown || facts.stationVisible;
}

DWORD WINAPI ShowFaultBox(LPVOID parameter) {
  const FaultBox* box = static_cast<const FaultBox*>(parameter);
  MessageBoxA(box->owner, box->text, "Windows exception", MB_OK);
  return 0;
}

LONG WINAPI OnFault(EXCEPTION_POINTERS* pointers) {
  // First: the box may wait long for its click, or never get it.
  RemoveWatchedScratchFile();
  const DWORD code = pointers != nullptr && pointers->ExceptionRecord != nullptr
                         ? pointers->ExceptionRecord->ExceptionCode
                         : 0;
  // A box in a session or window station that no one sees (a service, a
  // scheduled task) would wait for ever for its click: standard error then.
  if (!SomeoneCanAnswer()) {
    DWORD written = 0;
    const char* name = FaultName(code);
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), "Windows exception: ", 19, &written, nullptr);
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), name, static_cast<DWORD>(lstrlenA(name)), &written, nullptr);
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), "\r\n", 2, &written, nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(-1));
    return EXCEPTION_EXECUTE_HANDLER;
  }
  // The active window belongs to the faulting thread, so it is asked here.
  FaultBox box{GetActiveWindow(), FaultName(code)};
  // A fresh thread has a whole stack for the box, even after a stack overflow.
  HANDLE thread = CreateThread(nullptr, 0, ShowFaultBox, &box, 0, nullptr);
  if (thread != nullptr) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  } else {
    ShowFaultBox(&box);
  }
  // No exit processing in a faulted process: it could wait for ever on a
  // lock the fault left held, or write a broken buffer into a file. Never
  // status 0 after a crash.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(-1));
  return EXCEPTION_EXECUTE_HANDLER;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Waits while the scratch file is being made or put in place, then
      // keeps the guard: the process ends now, and nothing of the run may
      // make or move the file behind this.
      EnterCriticalSection(&g_end_guard.section);
      RemoveWatchedScratchFile();
      break;
    default:
      break;
  }
  return FALSE;  // the system's own handling ends the process, as it would have
}

}  // namespace

void InstallFaultReport() {
  // Room left on the faulting thread's stack for the filter and the exit.
  ULONG guarantee = 64 * 1024;
  SetThreadStackGuarantee(&guarantee);
  SetUnhandledExceptionFilter(OnFault);
}

// Windows has no signal for a closed pipe or a file-size limit: the write
// fails, and console writes are not checked.
void KeepRunningWhenWritesFail() {}

namespace {

void InstallConsoleEventHandlerOnce() {
  static bool installed = false;
  if (!installed) {
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    installed = true;
  }
}

}  // namespace

void WatchScratchFile(const std::u16string& path, std::FILE* file) {
  g_scratch.store(nullptr);
  g_scratch_file.store(nullptr);
  g_watched.wide = WidePath(path);
  g_watched.narrow = NarrowPath(path);
  g_scratch_file.store(WideCharacters() ? nullptr : file);
  g_scratch.store(&g_watched);
  InstallConsoleEventHandlerOnce();
}

void UnwatchScratchStream() { g_scratch_file.store(nullptr); }

void ForgetScratchFile() {
  g_scratch.store(nullptr);
  g_scratch_file.store(nullptr);
}

// Uncontended, a critical section costs no call into the system.
EndsDeferred::EndsDeferred() {
  InstallConsoleEventHandlerOnce();
  EnterCriticalSection(&g_end_guard.section);
}

EndsDeferred::~EndsDeferred() { LeaveCriticalSection(&g_end_guard.section); }

void OpenStandardStreams() {
  struct Stream {
    DWORD which;
    std::FILE* file;
    const char* mode;
  };
  const Stream streams[] = {{STD_INPUT_HANDLE, stdin, "rb"}, {STD_OUTPUT_HANDLE, stdout, "wb"},
                            {STD_ERROR_HANDLE, stderr, "wb"}};
  for (const Stream& stream : streams) {
    const HANDLE handle = GetStdHandle(stream.which);
    const int fd = _fileno(stream.file);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE && fd >= 0 && _get_osfhandle(fd) != -1 &&
        _get_osfhandle(fd) != -2) {
      continue;
    }
    // A stream that leads nowhere discards what is written to it.
    if (std::freopen("NUL", stream.mode, stream.file) != nullptr) {
      SetStdHandle(stream.which, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream.file))));
    }
  }
}

EndsHeld::EndsHeld() { EnterCriticalSection(&g_end_guard.section); }

EndsHeld::~EndsHeld() { LeaveCriticalSection(&g_end_guard.section); }

}  // namespace platform
}  // namespace lzhdat
