// The X11 module's file: who may have written it, and what its ELF file says.
#include "module_file.h"

#include <elf.h>
#include <grp.h>
#include <link.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

std::string another_user(uid_t uid) { return "belongs to another user (uid " + std::to_string(uid) + ")"; }

// Without an `own_group` test each group's write bit counts as others'. With one, 0775 and group
// 1000 passes for user 1000 if the group is theirs alone, while 0777 fails at the world's bit
// first.
bool writable_by_others(const struct stat& s, OwnGroup own_group) {
  if (s.st_mode & S_IWOTH) return true;
  return (s.st_mode & S_IWGRP) != 0 && !(own_group && own_group(s.st_gid, s.st_uid));
}

bool ours(uid_t uid, uid_t player) { return uid == 0 || uid == player; }

// ---- ELF ------------------------------------------------------------------------------

#if __SIZEOF_POINTER__ == 8
constexpr unsigned char NATIVE_CLASS = ELFCLASS64;
#else
constexpr unsigned char NATIVE_CLASS = ELFCLASS32;
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char NATIVE_DATA = ELFDATA2LSB;
#else
constexpr unsigned char NATIVE_DATA = ELFDATA2MSB;
#endif

// The bytes [offset, offset + size) of the file, when they are all in it.
bool within(std::span<const unsigned char> bytes, std::uint64_t offset, std::uint64_t size) {
  // The offset is tested first so that the subtraction cannot go below zero; `offset + size` could
  // wrap round for a damaged offset near the top of 64 bits and seem to fit.
  return offset <= bytes.size() && size <= bytes.size() - offset;
}

// Copies the bytes out, since a structure in the file need not lie at an address aligned for its
// type. On false `out` is left as it was.
template <typename T>
bool read_at(std::span<const unsigned char> bytes, std::uint64_t offset, T& out) {
  if (!within(bytes, offset, sizeof(T))) return false;
  std::memcpy(&out, bytes.data() + offset, sizeof(T));
  return true;
}

// Rounds up to a multiple of `to`, which must not be 0: 10 to 4 gives 12, and 12 stays 12.
std::uint64_t aligned(std::uint64_t n, std::uint64_t to) { return (n + to - 1) / to * to; }

// The stamp among the notes in [offset, offset + size), each aligned to `align`.
std::optional<std::string> stamp_in(std::span<const unsigned char> bytes, std::uint64_t offset,
                                    std::uint64_t size, std::uint64_t align) {
  if (!within(bytes, offset, size)) return std::nullopt;
  const std::uint64_t end = offset + size;
  std::uint64_t at = offset;
  // `at` never passes `end`, so the difference cannot wrap, and a whole header is left whenever
  // the loop runs: the result of `read_at` needs no test.
  while (end - at >= sizeof(ElfW(Nhdr))) {
    ElfW(Nhdr) note;
    read_at(bytes, at, note);
    const std::uint64_t name = at + sizeof note;
    const std::uint64_t text = name + aligned(note.n_namesz, align);
    const std::uint64_t next = text + aligned(note.n_descsz, align);
    if (next > end) return std::nullopt;  // runs past its segment: damaged
    // The owner's size counts its closing zero, 10 for "Pelocades", so "Pelocades2" with 11 fails
    // before any bytes are compared.
    if (note.n_type == STAMP_NOTE_TYPE && note.n_namesz == sizeof STAMP_NOTE_OWNER &&
        std::memcmp(bytes.data() + name, STAMP_NOTE_OWNER, sizeof STAMP_NOTE_OWNER) == 0) {
      const char* t = reinterpret_cast<const char*>(bytes.data() + text);
      // The text ends at its first zero or at the note's stated size, so one without a closing
      // zero is not read further.
      return std::string(t, strnlen(t, note.n_descsz));
    }
    at = next;
  }
  return std::nullopt;
}

// Whether the dynamic symbol table of section `symbols` defines the function `entry`.
bool defines(std::span<const unsigned char> bytes, const ElfW(Ehdr)& header,
             const ElfW(Shdr)& symbols, std::string_view entry) {
  ElfW(Shdr) strings;
  if (symbols.sh_link >= header.e_shnum ||
      !read_at(bytes, header.e_shoff + std::uint64_t{symbols.sh_link} * header.e_shentsize, strings))
    return false;
  // An entry size of 0 would divide by zero below, and one smaller than a symbol would let the
  // last read run past the table.
  if (symbols.sh_entsize < sizeof(ElfW(Sym)) || !within(bytes, symbols.sh_offset, symbols.sh_size) ||
      !within(bytes, strings.sh_offset, strings.sh_size))
    return false;
  const std::uint64_t count = symbols.sh_size / symbols.sh_entsize;
  for (std::uint64_t i = 0; i < count; ++i) {
    ElfW(Sym) sym;
    read_at(bytes, symbols.sh_offset + i * symbols.sh_entsize, sym);
    // An undefined symbol is one the library imports, so a mere use of the entry's name does not
    // count as having it.
    if (sym.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(sym.st_info) != STT_FUNC) continue;
    const unsigned bind = ELF64_ST_BIND(sym.st_info);
    // A name's offset must lie inside the strings, or `room` below would wrap to a huge length.
    if ((bind != STB_GLOBAL && bind != STB_WEAK) || sym.st_name >= strings.sh_size) continue;
    const char* name = reinterpret_cast<const char*>(bytes.data() + strings.sh_offset + sym.st_name);
    const std::size_t room = strings.sh_size - sym.st_name;
    // Equal lengths come first: a longer name with the same beginning fails, and the comparison
    // stays within `room`.
    if (strnlen(name, room) == entry.size() && std::memcmp(name, entry.data(), entry.size()) == 0)
      return true;
  }
  return false;
}

}  // namespace

std::string untrusted_file(const struct stat& file, uid_t player, OwnGroup own_group) {
  if (S_ISDIR(file.st_mode)) return "is a folder, not a file";
  if (S_ISFIFO(file.st_mode)) return "is a FIFO, not a file";
  if (S_ISCHR(file.st_mode) || S_ISBLK(file.st_mode)) return "is a device, not a file";
  if (!S_ISREG(file.st_mode)) return "is not a regular file";
  if (!ours(file.st_uid, player)) return another_user(file.st_uid);
  if (writable_by_others(file, own_group)) return "is writable by other users";
  return {};
}

std::string untrusted_folder(const struct stat& folder, const struct stat& entry, uid_t player,
                             OwnGroup own_group) {
  if (!ours(folder.st_uid, player)) return another_user(folder.st_uid);
  if (!writable_by_others(folder, own_group)) return {};
  const bool sticky = (folder.st_mode & S_ISVTX) != 0;
  // In a sticky folder only the entry's owner, the folder's owner and root may rename or remove an
  // entry. The folder's owner is already known to be root or the player, so /tmp passes with the
  // player's file and fails with user 1001's.
  if (sticky && (entry.st_uid == player || entry.st_uid == folder.st_uid)) return {};
  return "is writable by other users";
}

// Takes three steps: the group is the user's primary one, no other user id has it as primary, and
// its member list names nobody else. A failed lookup of the user or the group gives false, so the
// group's write bit then counts against the file.
bool group_is_owners_own(gid_t gid, uid_t uid) {
  // Root's groups are not a user's own: a group-writable file of root's stays refused.
  if (uid == 0) return false;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
  passwd pw{};
  passwd* user = nullptr;
  if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &user) != 0 || !user ||
      user->pw_gid != gid)
    return false;
  // Copied because `user` points into `pw` and `buffer`, which the walk below overwrites.
  const std::string name = user->pw_name;
  // Nobody else has it as primary group (as nogroup is many a system user's)...
  bool alone = true;
  setpwent();
  // Accounts are compared by user id, so a second name for the same id is not another user.
  for (passwd* other = nullptr; getpwent_r(&pw, buffer.data(), buffer.size(), &other) == 0 && other;)
    if (other->pw_gid == gid && other->pw_uid != uid) alone = false;
  endpwent();
  if (!alone) return false;
  // ... nor belongs to it besides.
  size = sysconf(_SC_GETGR_R_SIZE_MAX);
  buffer.assign(static_cast<std::size_t>(size > 0 ? size : 16384), 0);
  group gr{};
  group* g = nullptr;
  if (getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &g) != 0 || !g) return false;
  // The list may name the user too, which does no harm.
  for (char** member = g->gr_mem; member && *member; ++member)
    if (name != *member) return false;
  return true;
}

ModuleFacts read_module_facts(std::span<const unsigned char> bytes, std::string_view entry) {
  ModuleFacts facts;
  ElfW(Ehdr) header;
  // Class and byte order must be this system's before any other field is used, as the native
  // structures would misread the rest.
  if (!read_at(bytes, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != NATIVE_CLASS || header.e_ident[EI_DATA] != NATIVE_DATA ||
      header.e_type != ET_DYN)
    return facts;
  facts.shared_library = true;
  // The notes, as the loader sees them: in the PT_NOTE segments.
  if (header.e_phentsize >= sizeof(ElfW(Phdr)) && header.e_phoff <= bytes.size()) {
    for (std::uint64_t i = 0; i < header.e_phnum && !facts.stamp; ++i) {
      ElfW(Phdr) segment;
      if (!read_at(bytes, header.e_phoff + i * header.e_phentsize, segment)) break;
      if (segment.p_type != PT_NOTE) continue;
      // Any alignment but 8 is taken as 4, so a damaged 0 never reaches the division in `aligned`.
      facts.stamp = stamp_in(bytes, segment.p_offset, segment.p_filesz, segment.p_align == 8 ? 8 : 4);
    }
  }
  // The entry point, in the dynamic symbol table.
  if (header.e_shentsize >= sizeof(ElfW(Shdr)) && header.e_shoff <= bytes.size()) {
    for (std::uint64_t i = 0; i < header.e_shnum && !facts.has_entry; ++i) {
      ElfW(Shdr) section;
      if (!read_at(bytes, header.e_shoff + i * header.e_shentsize, section)) break;
      if (section.sh_type == SHT_DYNSYM) facts.has_entry = defines(bytes, header, section, entry);
    }
  }
  return facts;
}
