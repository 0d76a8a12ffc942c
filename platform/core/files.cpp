// The file table over a system adapter's calls.
#include "files.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace core {

namespace {

// A call that a signal interrupted is made again; any other outcome is final.
template <typename Call>
auto retrying(Call call) {
  for (;;) {
    auto r = call();
    if (r.error != SysError::Interrupted) return r;
  }
}

// The same for a call that gives only its class.
template <typename Call>
SysError retried(Call call) {
  for (;;) {
    const SysError e = call();
    if (e != SysError::Interrupted) return e;
  }
}

}  // namespace

bool FileTable::valid(FileHandle file) const {
  return file >= 1 && file <= SLOTS && used_[file - 1];
}

FileHandle FileTable::open(const std::string& name) {
  bool busy = false;
  return open_once(name, &busy);
}

FileHandle FileTable::open_once(const std::string& name, bool* busy) {
  *busy = false;
  int slot = 0;
  while (slot < SLOTS && used_[slot]) ++slot;
  if (slot == SLOTS) return 0;
  for (const OpenStep step : {OpenStep::ReadWrite, OpenStep::CreateNew, OpenStep::ReadOnly}) {
    const SysOpened r = retrying([&] { return system_->open(name, step); });
    if (r.error == SysError::Refused) return 0;
    // Held by another program: the later steps would only fail the same way, or
    // (read-only) give a file that still cannot be read.
    if (r.error == SysError::Busy) {
      *busy = true;
      return 0;
    }
    if (r.error != SysError::None) continue;
    files_[slot] = r.file;
    used_[slot] = true;
    read_failed_[slot] = false;
    count_.fetch_add(1);
    return slot + 1;
  }
  return 0;
}

FileHandle FileTable::open_locked(const std::string& name, FileLock lock, int wait_ms,
                                  bool* busy) {
  // Another game saving holds its lock for microseconds; a virus scanner or a backup
  // tool may hold the file for longer. Past wait_ms the caller decides.
  constexpr auto LOOK_AGAIN = std::chrono::milliseconds(2);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  FileHandle file = 0;
  for (;;) {
    if (file == 0) file = open_once(name, busy);
    if (file == 0 && !*busy) return 0;  // cannot be opened at all: no wait helps
    if (file != 0) {
      const SysError r = retried([&] { return system_->lock(files_[file - 1], lock); });
      *busy = r == SysError::Busy;
      if (!*busy) return file;  // granted, or no locks here
    }
    if (std::chrono::steady_clock::now() >= give_up) break;
    std::this_thread::sleep_for(LOOK_AGAIN);
  }
  close(file);
  return 0;
}

bool FileTable::rewind(FileHandle file) {
  if (!valid(file)) return false;
  return retried([&] { return system_->rewind(files_[file - 1]); }) == SysError::None;
}

std::size_t FileTable::read(FileHandle file, void* dest, std::size_t n) {
  auto* out = static_cast<unsigned char*>(dest);
  std::size_t got = 0;
  while (valid(file) && got < n) {
    const SysMoved r = retrying([&] { return system_->read(files_[file - 1], out + got, n - got); });
    if (r.error != SysError::None) {
      read_failed_[file - 1] = true;
      break;
    }
    if (r.bytes == 0) break;  // the end of the file
    got += r.bytes;
  }
  std::memset(out + got, 0, n - got);  // the rest reads as zeros
  return got;
}

bool FileTable::read_failed(FileHandle file) const { return valid(file) && read_failed_[file - 1]; }

std::size_t FileTable::write(FileHandle file, const void* src, std::size_t n) {
  const auto* in = static_cast<const unsigned char*>(src);
  std::size_t put = 0;
  while (valid(file) && put < n) {
    const SysMoved r = retrying([&] { return system_->write(files_[file - 1], in + put, n - put); });
    if (r.error != SysError::None || r.bytes == 0) break;  // read-only, full or failing
    put += r.bytes;
  }
  return put;
}

void FileTable::close(FileHandle file) {
  if (!valid(file)) return;
  system_->close(files_[file - 1]);
  used_[file - 1] = false;
  count_.fetch_sub(1);
}

void FileTable::close_all() {
  for (FileHandle h = 1; h <= SLOTS; ++h) close(h);
}

FileTable& file_table() {
  static FileTable table(system_files);
  return table;
}

void close_all_files() { file_table().close_all(); }
int files_open() { return file_table().count(); }

}  // namespace core

FileHandle open_binary_file(const std::string& name) { return core::file_table().open(name); }
std::size_t read_file(FileHandle file, void* dest, std::size_t n) {
  return core::file_table().read(file, dest, n);
}
std::size_t write_file(FileHandle file, const void* src, std::size_t n) {
  return core::file_table().write(file, src, n);
}
bool file_read_failed(FileHandle file) { return core::file_table().read_failed(file); }
void close_file(FileHandle file) { core::file_table().close(file); }
FileHandle open_locked_file(const std::string& name, FileLock lock, int wait_ms, bool* busy) {
  bool held = false;
  const FileHandle file = core::file_table().open_locked(name, lock, wait_ms, &held);
  if (busy) *busy = held;
  return file;
}
bool rewind_file(FileHandle file) { return core::file_table().rewind(file); }
