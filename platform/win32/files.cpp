// Binary file access for the high-score file on Windows: the same opening chain as on
// POSIX systems (never emptying a stored file, never blocking), zero-filled short
// reads, and no error that escapes. Win32 handles do no text translation, so every
// byte is written as given.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>

#include "core.h"
#include "win32_text.h"

namespace {

// Open handles by handle - 1; null where the slot is free. Used by the program's
// thread only.
std::array<HANDLE, 16> open_handles{};

std::atomic<int> open_count{0};

HANDLE handle_of(FileHandle h) {
  if (h < 1 || h > static_cast<int>(open_handles.size())) return nullptr;
  return open_handles[static_cast<std::size_t>(h - 1)];
}

// Others may read and write the file while it is open, as on POSIX systems; a plain
// sharing violation would otherwise make a second open fail.
constexpr DWORD SHARE = FILE_SHARE_READ | FILE_SHARE_WRITE;

HANDLE open_with(const std::wstring& name, DWORD access, DWORD disposition) {
  return CreateFileW(name.c_str(), access, SHARE, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

}  // namespace

FileHandle open_binary_file(const std::string& name) {
  std::size_t slot = 0;
  while (slot < open_handles.size() && open_handles[slot]) ++slot;
  if (slot == open_handles.size()) return 0;

  std::wstring wide;
  if (!win32_text::utf16_from_utf8(name, wide) || wide.empty()) return 0;

  // Read-write on the existing file; else create it, but only if there is none, so
  // that a passing failure of the first attempt can never truncate a stored file;
  // else read-only.
  HANDLE h = open_with(wide, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) h = open_with(wide, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  if (h == INVALID_HANDLE_VALUE) h = open_with(wide, GENERIC_READ, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return 0;

  // A device (NUL, CON, a COM port) or a pipe counts as a file that cannot be opened.
  // A folder never gets this far: opening one without backup semantics fails.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return 0;
  }
  open_handles[slot] = h;
  open_count.fetch_add(1);
  return static_cast<FileHandle>(slot + 1);
}

std::size_t read_file(FileHandle file, void* dest, std::size_t n) {
  auto* out = static_cast<unsigned char*>(dest);
  std::size_t got = 0;
  const HANDLE h = handle_of(file);
  while (h && got < n) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - got, 1u << 30));
    DWORD r = 0;
    if (!ReadFile(h, out + got, want, &r, nullptr) || r == 0) break;  // the rest reads as zeros
    got += r;
  }
  std::memset(out + got, 0, n - got);
  return got;
}

std::size_t write_file(FileHandle file, const void* src, std::size_t n) {
  const auto* in = static_cast<const unsigned char*>(src);
  std::size_t put = 0;
  const HANDLE h = handle_of(file);
  while (h && put < n) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - put, 1u << 30));
    DWORD w = 0;
    if (!WriteFile(h, in + put, want, &w, nullptr) || w == 0) break;  // read-only, full or failing
    put += w;
  }
  return put;
}

void close_file(FileHandle file) {
  const HANDLE h = handle_of(file);
  if (!h) return;
  CloseHandle(h);
  open_handles[static_cast<std::size_t>(file - 1)] = nullptr;
  open_count.fetch_sub(1);
}

namespace core {

void close_all_files() {
  for (int h = 1; h <= static_cast<int>(open_handles.size()); ++h) close_file(h);
}

int files_open() { return open_count.load(); }

}  // namespace core
