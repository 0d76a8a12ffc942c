// The file table: what open_binary_file, read_file, write_file and close_file do on
// every system, over the few calls that a system adapter supplies (posix/files.cpp,
// win32/files.cpp). The opening chain, the handles and their bookkeeping, zero-filled
// short reads (and whether one ended in an error) and the retries are decided here; an adapter only calls its system and
// sorts each failure into one of the classes below.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform.h"

namespace core {

// A system's own file: a descriptor or a handle, widened.
using NativeFile = std::intptr_t;

// The three steps of the opening chain.
enum class OpenStep {
  ReadWrite,  // the existing file, for reading and writing, not truncated
  CreateNew,  // a new empty file for reading and writing, only when none exists
  ReadOnly,   // the existing file, for reading
};

// How a system call ended.
enum class SysError {
  None,         // done
  Interrupted,  // nothing happened, try again at once (a signal came)
  Failed,       // this step cannot be done: the chain goes on with its next step
  Refused,      // the name must not be opened at all (not a regular file, a name the
                // system cannot take, a link planted by another user): no further step
  Busy,         // another program holds the file for now (a sharing violation, a
                // lock): no further step, and the same step may work a moment later
};

struct SysOpened {
  SysError error;
  NativeFile file;  // valid when error is None
};

struct SysMoved {
  SysError error;
  std::size_t bytes;  // None with 0 bytes: the end of the file
};

// The calls a system adapter supplies. `open` gives only a regular file that is ready
// for plain blocking reads and writes, and closes anything else itself (Refused); it
// is also where a system checks the owner of a link. `read` and `write` move at most
// n bytes once. `lock` tries once, without waiting, to lock the file against other
// programs until it is closed: None when granted (or where the system or the file
// system has no locks), Busy while another holds a lock that conflicts. `rewind`
// goes back to the start. None of them is ever handed a file it did not give.
struct FileSystem {
  SysOpened (*open)(const std::string& name, OpenStep step);
  SysMoved (*read)(NativeFile file, void* dest, std::size_t n);
  SysMoved (*write)(NativeFile file, const void* src, std::size_t n);
  void (*close)(NativeFile file);
  SysError (*lock)(NativeFile file, FileLock lock);
  SysError (*rewind)(NativeFile file);
};

// The system adapter of this build (each system's files.cpp defines it).
extern const FileSystem system_files;

// Open files by handle, over one FileSystem. The program's thread alone opens, reads,
// writes and closes; count() may be read from any thread.
class FileTable {
 public:
  static constexpr int SLOTS = 16;

  explicit FileTable(const FileSystem& system) : system_(&system) {}

  // Puts the table over another system from now on (a test's scripted one, and back);
  // only while no file is open.
  void use_system(const FileSystem& system) { system_ = &system; }

  // Read-write without truncating; else create only when none exists, so that a
  // passing failure of the first attempt can never empty a stored file; else
  // read-only; else 0. Also 0 when every slot is taken.
  FileHandle open(const std::string& name);
  // open, then the lock; while the file is Busy (held by another program, either at
  // the open or at the lock) it is tried again every few ms for up to wait_ms. Gives
  // 0 when it cannot be had, with *busy telling whether it was still held.
  FileHandle open_locked(const std::string& name, FileLock lock, int wait_ms, bool* busy);
  // Back to the start of the file; false when that cannot be done.
  bool rewind(FileHandle file);
  // n bytes at the current position, the rest of dest zero-filled; gives those read.
  // A read that ends in an error (not the end of the file) marks the file.
  std::size_t read(FileHandle file, void* dest, std::size_t n);
  // Whether a read of the file has ended in an error since it was opened.
  bool read_failed(FileHandle file) const;
  // n bytes at the current position; gives those written (the rest is lost).
  std::size_t write(FileHandle file, const void* src, std::size_t n);
  void close(FileHandle file);
  void close_all();
  int count() const { return count_.load(); }

 private:
  bool valid(FileHandle file) const;
  // One try of the chain; `busy` set when it stopped at a file another program holds.
  FileHandle open_once(const std::string& name, bool* busy);
  const FileSystem* system_;
  NativeFile files_[SLOTS] = {};
  bool used_[SLOTS] = {};
  bool read_failed_[SLOTS] = {};
  std::atomic<int> count_{0};
};

// The table behind platform.h's file functions.
FileTable& file_table();

// Closes every file still open (end of program).
void close_all_files();
// How many files are open now; may be read from any thread.
int files_open();

}  // namespace core
