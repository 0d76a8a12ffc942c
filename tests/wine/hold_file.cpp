// A stand-in for a virus scanner or a backup tool: opens a file with no sharing at all
// (share mode 0), so that no other program can open it, says "held" on its standard
// output, and keeps it so until a second file appears or the time given is over.
//   pelocades_hold_file FILE RELEASE_FILE MAX_MS
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: pelocades_hold_file FILE RELEASE_FILE MAX_MS\n");
    return 2;
  }
  const HANDLE h = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "pelocades_hold_file: cannot open %s (error %lu)\n", argv[1],
                 GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  const DWORD until = GetTickCount() + static_cast<DWORD>(std::atol(argv[3]));
  while (static_cast<LONG>(until - GetTickCount()) > 0 &&
         GetFileAttributesA(argv[2]) == INVALID_FILE_ATTRIBUTES)
    Sleep(5);
  CloseHandle(h);
  std::printf("let go\n");
  std::fflush(stdout);
  return 0;
}
