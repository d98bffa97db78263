// Test helper, never shipped: starts a replacement as a copy does, writes
// into it, and then ends early as its argument says, so that a test can see
// that the scratch file goes and the target stays.
//   lzhdat_replace_probe TARGET ctrl-c | ctrl-break | ctrl-c-in-rename | wait | fault | terminate
// It prints the platform id that chose its character mode first. ctrl-c and
// ctrl-break send that event to the probe's console; ctrl-c-in-rename sends
// Ctrl+C while it holds the ends off as the rename does, waits for the
// handler to be under way, and then commits; wait sleeps until the console is
// closed (or 20 s); fault reads through a null pointer with the tool's fault
// report installed, after registering an atexit function that would leave
// TARGET.exit-processing behind; terminate ends the process at once with
// TerminateProcess (status 9), as Task Manager does, so that nothing of the
// run's own can remove the file. Not ended by then, it exits with status 4,
// past every destructor.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/stream/replace.h"

namespace {

volatile int* volatile g_nowhere = nullptr;

// Made by exit processing, which must not run after a fault.
const char* g_exit_marker = nullptr;

void MarkExitProcessing() {
  HANDLE marker = CreateFileA(g_exit_marker, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lzhdat;
  if (argc != 3) return 2;
  platform::ChooseCharacterMode();
  platform::InstallFaultReport();
  // The character mode it runs in, as the tool chooses it: 2 wide, 1 8-bit.
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof(version);
  if (GetVersionExA(&version) == 0) return 2;
  std::printf("platform %lu\n", static_cast<unsigned long>(version.dwPlatformId));
  std::fflush(stdout);
  const std::u16string target(argv[1], argv[1] + std::strlen(argv[1]));
  std::unique_ptr<TReplacement> replacement = TReplacement::Begin(target);
  if (replacement == nullptr) return 3;
  // More than the buffers hold, so that the scratch file has bytes in it.
  const std::vector<std::uint8_t> bytes(300 * 1024, 0x5A);
  replacement->Stream().WriteBytes(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  replacement->Stream().Flush();
  const char* end = argv[2];
  if (std::strcmp(end, "ctrl-c") == 0) GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  if (std::strcmp(end, "ctrl-break") == 0) GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0);
  if (std::strcmp(end, "terminate") == 0) TerminateProcess(GetCurrentProcess(), 9);
  if (std::strcmp(end, "fault") == 0) {
    static const std::string marker = std::string(argv[1]) + ".exit-processing";
    g_exit_marker = marker.c_str();
    std::atexit(MarkExitProcessing);
    return *g_nowhere;
  }
  if (std::strcmp(end, "ctrl-c-in-rename") == 0) {
    {
      // The event's thread starts while the rename is under way; the
      // commit takes the same guard again.
      platform::EndsHeld held;
      GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
      Sleep(1000);
      replacement->Commit();
    }
    Sleep(20000);
    ExitProcess(4);
  }
  Sleep(20000);
  // Nothing ended the probe: no destructor may remove the scratch file now.
  ExitProcess(4);
}
