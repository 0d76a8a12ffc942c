// The file table's system calls on Windows: CreateFileW, ReadFile, WriteFile and
// CloseHandle, each failure sorted into the table's classes (core/files.h). Win32
// handles do no text translation, so every byte is written as given.
//
// A symbolic link in the name's place is followed only when its owner is the player,
// the Administrators group or SYSTEM (what a link made by the player, or by an
// administrator, is owned by), as on POSIX systems: in a folder that others may write,
// a link that someone else planted could otherwise point the game's writes at any file
// the player may write. Every open is of the name itself, never through a link
// (FILE_FLAG_OPEN_REPARSE_POINT), and a link's target is read from the very link whose
// owner was looked at, so that swapping it between the look and the open changes
// nothing. (Wine shows a Unix symbolic link as the file it points to: docs/windows.md.)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <aclapi.h>
#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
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

SysError open_error() {
  // Open elsewhere without sharing (a virus scanner, a backup or sync tool), or
  // locked: it may be free again in a moment.
  const DWORD err = GetLastError();
  if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) return SysError::Busy;
  return SysError::Failed;
}

// Links followed at most, as a chain; a longer chain (or a loop) is refused.
constexpr int MAX_LINKS = 8;

// Whether the owner of the open link is the player, the Administrators group or SYSTEM.
bool may_follow(HANDLE link) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(link, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &sd) != ERROR_SUCCESS)
    return false;
  bool trusted = owner != nullptr && (IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
                                      IsWellKnownSid(owner, WinLocalSystemSid));
  HANDLE token = nullptr;
  if (!trusted && owner != nullptr && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    alignas(TOKEN_USER) unsigned char user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    trusted = GetTokenInformation(token, TokenUser, user, sizeof user, &size) &&
              EqualSid(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, owner);
    CloseHandle(token);
  }
  LocalFree(sd);
  return trusted;
}

// The head of a symbolic link's reparse data (REPARSE_DATA_BUFFER, which the SDK keeps
// in a driver header); the names follow it.
struct SymbolicLinkData {
  ULONG tag;
  USHORT data_length;
  USHORT reserved;
  USHORT substitute_offset;  // in bytes, from path_buffer
  USHORT substitute_length;
  USHORT print_offset;
  USHORT print_length;
  ULONG flags;
};

// Where the open link at `path` points, as a name to open: a relative target from the
// link's own folder, an absolute one ("\??\C:\..." in the system's form) as a Win32
// name. False when the link's data cannot be read or makes no name.
bool link_target(HANDLE link, const std::wstring& path, std::wstring& target) {
  alignas(ULONG) unsigned char data[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
  DWORD got = 0;
  if (!DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, data, sizeof data, &got, nullptr))
    return false;
  SymbolicLinkData head;
  if (got < sizeof head) return false;
  std::memcpy(&head, data, sizeof head);
  const std::size_t begin = sizeof head + head.substitute_offset;
  const std::size_t length = head.substitute_length / sizeof(wchar_t);
  if (head.tag != IO_REPARSE_TAG_SYMLINK || length == 0 || begin + length * sizeof(wchar_t) > got)
    return false;
  std::wstring to(length, L'\0');
  std::memcpy(to.data(), data + begin, length * sizeof(wchar_t));
  if (to.find(L'\0') != std::wstring::npos) return false;
  if (head.flags & SYMLINK_FLAG_RELATIVE) {
    const std::size_t slash = path.find_last_of(L"\\/");
    target = slash == std::wstring::npos ? to : path.substr(0, slash + 1) + to;
    return true;
  }
  const std::wstring nt = L"\\??\\";
  if (to.compare(0, nt.size(), nt) != 0) {
    target = to;
  } else if (to.compare(nt.size(), 4, L"UNC\\") == 0) {
    target = L"\\\\" + to.substr(nt.size() + 4);  // a share: \\server\share\...
  } else if (to.size() > nt.size() + 1 && to[nt.size() + 1] == L':') {
    target = to.substr(nt.size());  // a drive: C:\...
  } else {
    target = L"\\\\?\\" + to.substr(nt.size());  // a volume by its name
  }
  return true;
}

// Whether two handles are of the same file.
bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
         x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

// Gives the open handle, or INVALID_HANDLE_VALUE with `error` set.
HANDLE open_name(std::wstring path, DWORD access, DWORD disposition, SysError& error) {
  for (int links = 0;; ++links) {
    const HANDLE h = CreateFileW(path.c_str(), access, SHARE, nullptr, disposition,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      error = open_error();
      return h;
    }
    // A device (NUL, CON, a COM port) or a pipe counts as a file that cannot be opened.
    // A folder never gets this far: opening one without backup semantics fails.
    if (GetFileType(h) != FILE_TYPE_DISK) {
      CloseHandle(h);
      error = SysError::Refused;
      return INVALID_HANDLE_VALUE;
    }
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) {
      CloseHandle(h);
      error = SysError::Failed;
      return INVALID_HANDLE_VALUE;
    }
    if (!(info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return h;  // the file itself
    if (!IsReparseTagNameSurrogate(info.ReparseTag)) {
      // A file under a filter of the system (compressed, deduplicated, a cloud file not
      // yet fetched): opened again without the flag, so that the filter sees the open,
      // and kept only when it is still the same file.
      const HANDLE again =
          CreateFileW(path.c_str(), access, SHARE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      error = again == INVALID_HANDLE_VALUE ? open_error() : SysError::Refused;
      const bool same = again != INVALID_HANDLE_VALUE && same_file(h, again);
      CloseHandle(h);
      if (same) return again;
      if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
      return INVALID_HANDLE_VALUE;
    }
    // A link (or a junction, which no file can be opened through): followed only when
    // it is a symbolic link of the player, an administrator or the system.
    std::wstring target;
    const bool follow = links < MAX_LINKS && info.ReparseTag == IO_REPARSE_TAG_SYMLINK &&
                        may_follow(h) && link_target(h, path, target);
    CloseHandle(h);
    if (!follow) {
      error = SysError::Refused;
      return INVALID_HANDLE_VALUE;
    }
    path = target;
  }
}

core::SysOpened open_file(const std::string& name, OpenStep step) {
  std::wstring wide;
  // A name that is not valid UTF-8 never opens some other file.
  if (!win32_text::utf16_from_utf8(name, wide) || wide.empty()) return {SysError::Refused, 0};
  const DWORD access = step == OpenStep::ReadOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  const DWORD disposition = step == OpenStep::CreateNew ? CREATE_NEW : OPEN_EXISTING;
  SysError error = SysError::Failed;
  const HANDLE h = open_name(wide, access, disposition, error);
  if (h == INVALID_HANDLE_VALUE) return {error, 0};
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
