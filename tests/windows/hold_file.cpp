// Test helper, never shipped: holds a file open as a running game holds its
// data file, without sharing deletion, until told to let go.
//   lzhdat_hold_file FILE MARKER read|readwrite
// Opens FILE for reading, sharing reads (and writes, with "readwrite", as the
// C library's fopen does) but never deletion, then makes MARKER. It closes
// FILE and ends once MARKER is gone, or after 30 s at the latest, so that a
// test that fails cannot leave it running.
#include <windows.h>

#include <cstring>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const DWORD share = std::strcmp(argv[3], "readwrite") == 0 ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
  HANDLE held = CreateFileA(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 3;
  HANDLE marker = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return 4;
  CloseHandle(marker);
  for (int waited = 0; waited < 3000 && GetFileAttributesA(argv[2]) != INVALID_FILE_ATTRIBUTES; ++waited) Sleep(10);
  CloseHandle(held);
  return 0;
}
