// Test helper: what Wine makes of the Unix locale it was started in. Prints
// "<ANSI code page> <OEM code page> <platform id>".
#include <windows.h>

#include <cstdio>

int main() {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof(version);
  const unsigned long platform = GetVersionExA(&version) != 0 ? version.dwPlatformId : 0;
  std::printf("%u %u %lu\n", GetACP(), GetOEMCP(), platform);
  return 0;
}
