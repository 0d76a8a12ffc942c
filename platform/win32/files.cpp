// The file table's system calls on Windows: CreateFileW, ReadFile, WriteFile and
// CloseHandle, each failure sorted into the table's classes (core/files.h). Win32
// handles do no text translation, so every byte is written as given.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <string>

#include "files.h"
#include "win32_text.h"

namespace {

using core::NativeFile;
using core::OpenStep;
using core::SysError;

// Others may read and write the file while it is open, as on POSIX systems; a plain
// sharing violation would otherwise make a second open fail.
constexpr DWORD SHARE = FILE_SHARE_READ | FILE_SHARE_WRITE;

HANDLE handle(NativeFile file) { return reinterpret_cast<HANDLE>(file); }

core::SysOpened open_file(const std::string& name, OpenStep step) {
  std::wstring wide;
  // A name that is not valid UTF-8 never opens some other file.
  if (!win32_text::utf16_from_utf8(name, wide) || wide.empty()) return {SysError::Refused, 0};
  const DWORD access = step == OpenStep::ReadOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  const DWORD disposition = step == OpenStep::CreateNew ? CREATE_NEW : OPEN_EXISTING;
  const HANDLE h = CreateFileW(wide.c_str(), access, SHARE, nullptr, disposition,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Open elsewhere without sharing (a virus scanner, a backup or sync tool), or
    // locked: it may be free again in a moment.
    const DWORD err = GetLastError();
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) return {SysError::Busy, 0};
    return {SysError::Failed, 0};
  }
  // A device (NUL, CON, a COM port) or a pipe counts as a file that cannot be opened.
  // A folder never gets this far: opening one without backup semantics fails.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return {SysError::Refused, 0};
  }
  return {SysError::None, reinterpret_cast<NativeFile>(h)};
}

DWORD at_most_a_gigabyte(std::size_t n) {
  return static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
}

core::SysMoved read_some(NativeFile file, void* dest, std::size_t n) {
  DWORD r = 0;
  if (!ReadFile(handle(file), dest, at_most_a_gigabyte(n), &r, nullptr))
    return {SysError::Failed, 0};
  return {SysError::None, r};
}

core::SysMoved write_some(NativeFile file, const void* src, std::size_t n) {
  DWORD w = 0;
  if (!WriteFile(handle(file), src, at_most_a_gigabyte(n), &w, nullptr))
    return {SysError::Failed, 0};
  return {SysError::None, w};
}

void close_file(NativeFile file) { CloseHandle(handle(file)); }

// The record's 8 bytes. Windows locks are mandatory: while another program holds an
// exclusive lock on them, this one cannot read them either, which is what a save
// wants. The lock goes with the handle when it is closed.
constexpr DWORD LOCKED_BYTES = 8;

SysError lock_file(NativeFile file, FileLock lock) {
  OVERLAPPED at{};  // offset 0
  const DWORD how =
      LOCKFILE_FAIL_IMMEDIATELY | (lock == FileLock::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (LockFileEx(handle(file), how, 0, LOCKED_BYTES, 0, &at)) return SysError::None;
  const DWORD err = GetLastError();
  if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return SysError::Busy;
  return SysError::None;  // a file system without locks: the file is used unlocked
}

SysError seek_start(NativeFile file) {
  LARGE_INTEGER zero{};
  return SetFilePointerEx(handle(file), zero, nullptr, FILE_BEGIN) ? SysError::None
                                                                    : SysError::Failed;
}

}  // namespace

const core::FileSystem core::system_files{open_file, read_some,   write_some,
                                          close_file, lock_file, seek_start};
