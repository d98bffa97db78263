// Shared by the probes that start lzhdat.exe: waits for the child, prints its
// exit status for the test to read, and hands the status on as its own.
#pragma once

#include <windows.h>

#include <cstdio>

inline int WaitAndReportExit(const PROCESS_INFORMATION& process) {
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  std::printf("exit %lu\n", status);
  std::fflush(stdout);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
