// What makes a file the X11 module that the Linux backend may load, read from the file
// itself and its folders before it is loaded (loading a library runs its code): that
// no other user can have written it, and, from its ELF file, the build stamp it carries
// and its entry point. Pure functions over what the system gives (stat records, the
// file's bytes), so that tests reach them.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The stamp's ELF note: owner "Pelocades", this type, its text the version and the
// interface's hash (x11_module_stamp.cmake), in a section of its own.
inline constexpr char STAMP_NOTE_OWNER[] = "Pelocades";
inline constexpr std::uint32_t STAMP_NOTE_TYPE = 1;

template <std::size_t N>
struct StampNote {
  std::uint32_t owner_size, text_size, type;
  char owner[(sizeof STAMP_NOTE_OWNER + 3) / 4 * 4];
  char text[(N + 3) / 4 * 4];
};
// Puts `stamp` (a string literal) into the library being built as its stamp's note.
#define PELOCADES_STAMP_NOTE(stamp)                                                      \
  __attribute__((section(".note.pelocades"), used, aligned(4))) const StampNote<sizeof(stamp)> \
      pelocades_stamp_note = {sizeof STAMP_NOTE_OWNER, sizeof(stamp), STAMP_NOTE_TYPE,   \
                              "Pelocades", stamp}

// Whether the group `gid` is the user `uid`'s own: the user's primary group, which no
// other user has as primary group or belongs to (as Debian and Ubuntu give each user,
// whose files are then group-writable by default). Such a group's right to write is the
// user's alone.
using OwnGroup = bool (*)(gid_t gid, uid_t uid);

// Why the module's file, as fstat gives it, may hold another user's code ("belongs to
// another user (uid 1001)", "is writable by other users", "is a folder, not a file"),
// for a line that names it; "" when it is a regular file of the player's (`player`, the
// effective user) or root's that no one else may write (its group may, where
// `own_group` says that group is the owner's alone).
std::string untrusted_file(const struct stat& file, uid_t player, OwnGroup own_group = nullptr);

// Why `folder` may hold another user's code in place of its entry `entry` (the module's
// file, or the folder below it on the way there); "" when the folder is the player's or
// root's and no one else may write it (but for its owner's own group, as above), or when
// it is sticky (as /tmp is) and the entry is the player's or the folder owner's, whom
// others cannot take it from (as the kernel's protected-symlinks rule treats such a
// folder).
std::string untrusted_folder(const struct stat& folder, const struct stat& entry, uid_t player,
                             OwnGroup own_group = nullptr);

// The system's answer for OwnGroup, from the user and group databases.
bool group_is_owners_own(gid_t gid, uid_t uid);

// What the ELF file in `bytes` says: whether it is a shared library of this system's
// class and byte order, the text of its stamp's note (none without one), and whether
// its dynamic symbols define the function `entry`. Damaged or cut-short bytes give
// what could be read before the damage, never a read beyond them.
struct ModuleFacts {
  bool shared_library = false;
  std::optional<std::string> stamp;
  bool has_entry = false;
};
ModuleFacts read_module_facts(std::span<const unsigned char> bytes, std::string_view entry);
