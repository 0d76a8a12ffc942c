// The file table over a system adapter's calls.
#include "files.h"

#include <cstring>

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

}  // namespace

bool FileTable::valid(FileHandle file) const {
  return file >= 1 && file <= SLOTS && used_[file - 1];
}

FileHandle FileTable::open(const std::string& name) {
  int slot = 0;
  while (slot < SLOTS && used_[slot]) ++slot;
  if (slot == SLOTS) return 0;
  for (const OpenStep step : {OpenStep::ReadWrite, OpenStep::CreateNew, OpenStep::ReadOnly}) {
    const SysOpened r = retrying([&] { return system_.open(name, step); });
    if (r.error == SysError::Refused) return 0;
    if (r.error != SysError::None) continue;
    files_[slot] = r.file;
    used_[slot] = true;
    count_.fetch_add(1);
    return slot + 1;
  }
  return 0;
}

std::size_t FileTable::read(FileHandle file, void* dest, std::size_t n) {
  auto* out = static_cast<unsigned char*>(dest);
  std::size_t got = 0;
  while (valid(file) && got < n) {
    const SysMoved r = retrying([&] { return system_.read(files_[file - 1], out + got, n - got); });
    if (r.error != SysError::None || r.bytes == 0) break;  // end of file or an error
    got += r.bytes;
  }
  std::memset(out + got, 0, n - got);  // the rest reads as zeros
  return got;
}

std::size_t FileTable::write(FileHandle file, const void* src, std::size_t n) {
  const auto* in = static_cast<const unsigned char*>(src);
  std::size_t put = 0;
  while (valid(file) && put < n) {
    const SysMoved r = retrying([&] { return system_.write(files_[file - 1], in + put, n - put); });
    if (r.error != SysError::None || r.bytes == 0) break;  // read-only, full or failing
    put += r.bytes;
  }
  return put;
}

void FileTable::close(FileHandle file) {
  if (!valid(file)) return;
  system_.close(files_[file - 1]);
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
void close_file(FileHandle file) { core::file_table().close(file); }
