// The Linux backend's rules without a display: the walk over its window systems, what
// makes a module file one that no other user can have written, and the reading of the
// module's ELF file (on crafted bytes, damaged ones among them).
#include <elf.h>
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <link.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display_systems.h"
#include "module_file.h"

namespace {

// ---- The walk ---------------------------------------------------------------------------

// What each fake system's probe says, and how often it was asked.
std::string x11_says, wayland_says;
int x11_probes = 0, wayland_probes = 0;
std::string x11_probe() { return ++x11_probes, x11_says; }
std::string wayland_probe() { return ++wayland_probes, wayland_says; }
core::Backend& no_backend() { std::abort(); }

const DisplaySystem X11{"x11", x11_probe, no_backend};
const DisplaySystem WAYLAND{"wayland", wayland_probe, no_backend};
const DisplaySystem* const TABLE[] = {&X11, &WAYLAND};

TEST(DisplaySystemsTest, TheFirstThatAnswersInOrderOrTheOneSdlVideodriverNames) {
  const std::string yes;
  const struct {
    const char* name;
    std::string x11, wayland;
    const char* sdl_videodriver;
    const DisplaySystem* want;
    int x11_probes, wayland_probes;
    const char* why_none;
  } cases[] = {
      {"X11 alone", yes, "WAYLAND_DISPLAY is not set", nullptr, &X11, 1, 0, ""},
      {"both: X11 first, Wayland not probed", yes, yes, nullptr, &X11, 1, 0, ""},
      {"a compositor and a DISPLAY naming no X server", "cannot connect to the X display :9", yes,
       nullptr, &WAYLAND, 1, 1, ""},
      {"a compositor and a frozen X server", "the X display :9 did not answer within 5 s", yes,
       nullptr, &WAYLAND, 1, 1, ""},
      {"neither: both reasons", "DISPLAY is not set", "WAYLAND_DISPLAY is not set", nullptr, nullptr,
       1, 1, "no display (DISPLAY is not set; WAYLAND_DISPLAY is not set)"},
      {"empty is unset", yes, yes, "", &X11, 1, 0, ""},
      {"SDL_VIDEODRIVER=wayland: Wayland alone", yes, yes, "wayland", &WAYLAND, 0, 1, ""},
      {"SDL_VIDEODRIVER=Wayland, any case", yes, yes, "Wayland", &WAYLAND, 0, 1, ""},
      {"SDL_VIDEODRIVER=wayland with no compositor: its reason alone", yes, "the Wayland display w did not answer within 5 s",
       "wayland", nullptr, 0, 1, "no display (the Wayland display w did not answer within 5 s)"},
      {"SDL_VIDEODRIVER=x11: X11 alone, probed", "DISPLAY is not set", yes, "x11", nullptr, 1, 0,
       "no display (DISPLAY is not set)"},
      {"SDL_VIDEODRIVER naming another of SDL's drivers: SDL's, unprobed", "DISPLAY is not set", yes,
       "offscreen", &X11, 0, 0, ""},
  };
  for (const auto& c : cases) {
    x11_says = c.x11;
    wayland_says = c.wayland;
    x11_probes = wayland_probes = 0;
    const DisplayChoice choice = choose_display_system(TABLE, 2, c.sdl_videodriver);
    EXPECT_EQ(choice.system, c.want) << c.name;
    EXPECT_EQ(choice.why_none, c.why_none) << c.name;
    EXPECT_EQ(x11_probes, c.x11_probes) << c.name;
    EXPECT_EQ(wayland_probes, c.wayland_probes) << c.name;
  }
  // A build without SDL's system says so for SDL_VIDEODRIVER's other values.
  EXPECT_EQ(choose_display_system(TABLE + 1, 1, "offscreen").why_none,
            "no display (SDL_VIDEODRIVER names offscreen, which this build lacks)");
}

// ---- Who may have written the module ------------------------------------------------------

struct stat with(uid_t uid, mode_t mode, gid_t gid = 100) {
  struct stat s {};
  s.st_uid = uid;
  s.st_gid = gid;
  s.st_mode = mode;
  return s;
}

// The player's own group is 1000 (Debian's and Ubuntu's user private group); 100 is a
// group of many.
bool own_group_1000(gid_t gid, uid_t uid) { return gid == 1000 && uid == 1000; }

TEST(ModuleFileTest, OnlyTheOrRootsRegularFilesThatNoOneElseMayWrite) {
  const uid_t player = 1000;
  const struct {
    const char* name;
    struct stat file;
    const char* why;
  } cases[] = {
      {"the player's", with(1000, S_IFREG | 0644), ""},
      {"root's", with(0, S_IFREG | 0755), ""},
      {"planted by another user", with(1001, S_IFREG | 0644), "belongs to another user (uid 1001)"},
      {"group-writable", with(1000, S_IFREG | 0664), "is writable by other users"},
      {"world-writable", with(0, S_IFREG | 0646), "is writable by other users"},
      {"a folder", with(1000, S_IFDIR | 0755), "is a folder, not a file"},
      {"a FIFO", with(1000, S_IFIFO | 0644), "is a FIFO, not a file"},
      {"a device", with(0, S_IFCHR | 0644), "is a device, not a file"},
      {"a socket", with(1000, S_IFSOCK | 0755), "is not a regular file"},
  };
  for (const auto& c : cases) EXPECT_EQ(untrusted_file(c.file, player), c.why) << c.name;
  // Group-writable with the owner's own group, as a user's umask 002 makes a build: the
  // group's right is the owner's.
  EXPECT_EQ(untrusted_file(with(1000, S_IFREG | 0775, 1000), player, own_group_1000), "");
  EXPECT_EQ(untrusted_file(with(1000, S_IFREG | 0775, 100), player, own_group_1000),
            "is writable by other users");
  EXPECT_EQ(untrusted_file(with(1000, S_IFREG | 0777, 1000), player, own_group_1000),
            "is writable by other users")
      << "the own group does not excuse the world's right";
  // Root playing: a file of root's is the player's own.
  EXPECT_EQ(untrusted_file(with(0, S_IFREG | 0644), 0), "");
  EXPECT_EQ(untrusted_file(with(1000, S_IFREG | 0644), 0), "belongs to another user (uid 1000)");
}

TEST(ModuleFileTest, FoldersNoOneElseMayWriteOrStickyOnesForTheirOwnersEntries) {
  const uid_t player = 1000;
  const struct stat players = with(1000, S_IFREG | 0644);
  const struct stat roots = with(0, S_IFDIR | 0755);
  const struct stat others = with(1001, S_IFREG | 0644);
  const struct {
    const char* name;
    struct stat folder, entry;
    const char* why;
  } cases[] = {
      {"the player's", with(1000, S_IFDIR | 0755), players, ""},
      {"root's", with(0, S_IFDIR | 0755), roots, ""},
      {"another user's", with(1001, S_IFDIR | 0755), players, "belongs to another user (uid 1001)"},
      {"group-writable", with(1000, S_IFDIR | 0775), players, "is writable by other users"},
      {"world-writable", with(0, S_IFDIR | 0777), players, "is writable by other users"},
      {"sticky, as /tmp, the player's entry", with(0, S_IFDIR | S_ISVTX | 0777), players, ""},
      {"sticky, root's entry", with(0, S_IFDIR | S_ISVTX | 0777), roots, ""},
      {"sticky, another user's entry", with(0, S_IFDIR | S_ISVTX | 0777), others,
       "is writable by other users"},
      {"sticky but another user's folder", with(1001, S_IFDIR | S_ISVTX | 0777), players,
       "belongs to another user (uid 1001)"},
  };
  for (const auto& c : cases) EXPECT_EQ(untrusted_folder(c.folder, c.entry, player), c.why) << c.name;
  EXPECT_EQ(untrusted_folder(with(1000, S_IFDIR | 0775, 1000), players, player, own_group_1000), "");
  EXPECT_EQ(untrusted_folder(with(1000, S_IFDIR | 0775, 100), players, player, own_group_1000),
            "is writable by other users");
}

// The system's own answer, on this machine's databases: root's groups are never a
// user's own, nor is nogroup, which many system users have as primary group (nobody
// among them), nor a group that is not the user's primary one.
TEST(ModuleFileTest, AGroupIsAUsersOwnOnlyAsItsPrimaryGroupWithNoOtherMember) {
  EXPECT_FALSE(group_is_owners_own(0, 0));
  const passwd* nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody here";
  EXPECT_FALSE(group_is_owners_own(nobody->pw_gid, nobody->pw_uid));
  EXPECT_FALSE(group_is_owners_own(nobody->pw_gid + 1, nobody->pw_uid));
}

// ---- The module's ELF file ---------------------------------------------------------------

// A shared library's file as the linker lays it out, as far as the reading looks: the
// header, one PT_NOTE segment of notes, and the section headers with a dynamic symbol
// table and its strings. Each part can be left out or damaged.
struct ElfBuilder {
  std::vector<std::pair<std::string, std::string>> notes;  // owner, text (type 1)
  std::vector<std::pair<std::string, unsigned char>> symbols;  // name, st_info
  unsigned char elf_class = ELFCLASS64;
  std::uint16_t type = ET_DYN;

  template <typename T>
  static void put(std::vector<unsigned char>& out, std::size_t at, const T& value) {
    if (out.size() < at + sizeof value) out.resize(at + sizeof value);
    std::memcpy(out.data() + at, &value, sizeof value);
  }
  static void pad(std::vector<unsigned char>& out) {
    while (out.size() % 8) out.push_back(0);
  }

  std::vector<unsigned char> build() const {
    std::vector<unsigned char> out(sizeof(ElfW(Ehdr)) + sizeof(ElfW(Phdr)));
    // The notes.
    const std::size_t notes_at = out.size();
    for (const auto& [owner, text] : this->notes) {
      ElfW(Nhdr) n{static_cast<ElfW(Word)>(owner.size() + 1), static_cast<ElfW(Word)>(text.size() + 1),
                   STAMP_NOTE_TYPE};
      put(out, out.size(), n);
      out.insert(out.end(), owner.begin(), owner.end());
      out.push_back(0);
      while (out.size() % 4) out.push_back(0);
      out.insert(out.end(), text.begin(), text.end());
      out.push_back(0);
      while (out.size() % 4) out.push_back(0);
    }
    const std::size_t notes_size = out.size() - notes_at;
    // The symbols' names, then the symbols.
    pad(out);
    const std::size_t strings_at = out.size();
    std::vector<std::uint32_t> names;
    out.push_back(0);
    for (const auto& [name, info] : symbols) {
      names.push_back(static_cast<std::uint32_t>(out.size() - strings_at));
      out.insert(out.end(), name.begin(), name.end());
      out.push_back(0);
    }
    const std::size_t strings_size = out.size() - strings_at;
    pad(out);
    const std::size_t symbols_at = out.size();
    put(out, out.size(), ElfW(Sym){});  // the undefined symbol 0
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      ElfW(Sym) sym{};
      sym.st_name = names[i];
      sym.st_info = symbols[i].second;
      sym.st_shndx = 1;
      put(out, out.size(), sym);
    }
    const std::size_t symbols_size = out.size() - symbols_at;
    // The section headers: null, the strings, the symbols.
    pad(out);
    const std::size_t sections_at = out.size();
    put(out, out.size(), ElfW(Shdr){});
    ElfW(Shdr) strings{};
    strings.sh_type = SHT_STRTAB;
    strings.sh_offset = strings_at;
    strings.sh_size = strings_size;
    put(out, out.size(), strings);
    ElfW(Shdr) dynsym{};
    dynsym.sh_type = SHT_DYNSYM;
    dynsym.sh_offset = symbols_at;
    dynsym.sh_size = symbols_size;
    dynsym.sh_entsize = sizeof(ElfW(Sym));
    dynsym.sh_link = 1;
    put(out, out.size(), dynsym);

    ElfW(Ehdr) h{};
    std::memcpy(h.e_ident, ELFMAG, SELFMAG);
    h.e_ident[EI_CLASS] = elf_class;
    h.e_ident[EI_DATA] = ELFDATA2LSB;
    h.e_ident[EI_VERSION] = EV_CURRENT;
    h.e_type = type;
    h.e_phoff = sizeof(ElfW(Ehdr));
    h.e_phentsize = sizeof(ElfW(Phdr));
    h.e_phnum = 1;
    h.e_shoff = sections_at;
    h.e_shentsize = sizeof(ElfW(Shdr));
    h.e_shnum = 3;
    put(out, 0, h);
    ElfW(Phdr) p{};
    p.p_type = PT_NOTE;
    p.p_offset = notes_at;
    p.p_filesz = notes_size;
    p.p_align = 4;
    put(out, sizeof h, p);
    return out;
  }
};

const unsigned char FUNCTION = ELF64_ST_INFO(STB_GLOBAL, STT_FUNC);

ElfBuilder module_like() {
  ElfBuilder b;
  b.notes = {{"GNU", "build id"}, {"Pelocades", "1.0 0123456789abcdef"}};
  b.symbols = {{"SDL_Init", FUNCTION}, {"pelocades_x11_backend", FUNCTION}};
  return b;
}

TEST(ModuleFileTest, TheStampAndTheEntryPointAreReadFromTheFile) {
  const auto facts = read_module_facts(module_like().build(), "pelocades_x11_backend");
  EXPECT_TRUE(facts.shared_library);
  EXPECT_EQ(facts.stamp, "1.0 0123456789abcdef");
  EXPECT_TRUE(facts.has_entry);

  ElfBuilder b = module_like();
  b.notes = {{"GNU", "build id"}, {"Pelocades2", "1.0 0123456789abcdef"}, {"Pelocade", "x"}};
  b.symbols = {{"pelocades_x11_backend", ELF64_ST_INFO(STB_LOCAL, STT_FUNC)},
               {"pelocades_x11_backend", ELF64_ST_INFO(STB_GLOBAL, STT_OBJECT)},
               {"pelocades_x11_backend_", FUNCTION}};
  const auto other = read_module_facts(b.build(), "pelocades_x11_backend");
  EXPECT_TRUE(other.shared_library);
  EXPECT_FALSE(other.stamp) << "notes of other owners are not the stamp";
  EXPECT_FALSE(other.has_entry) << "a local function, an object, a longer name";

  ElfBuilder program = module_like();
  program.type = ET_EXEC;
  EXPECT_FALSE(read_module_facts(program.build(), "pelocades_x11_backend").shared_library);
  ElfBuilder other_class = module_like();
  other_class.elf_class = ELFCLASS32;
  EXPECT_FALSE(read_module_facts(other_class.build(), "pelocades_x11_backend").shared_library);
  const std::string text = "not a library at all";
  EXPECT_FALSE(read_module_facts({reinterpret_cast<const unsigned char*>(text.data()), text.size()},
                                 "pelocades_x11_backend")
                   .shared_library);
}

TEST(ModuleFileTest, DamagedOrCutShortFilesAreNeverReadBeyondTheirEnd) {
  const std::vector<unsigned char> whole = module_like().build();
  // Every length short of the whole: whatever can be read, no read past the end (the
  // sanitizers' builds catch one).
  for (std::size_t n = 0; n < whole.size(); ++n) {
    const std::vector<unsigned char> cut(whole.begin(), whole.begin() + static_cast<long>(n));
    const auto facts = read_module_facts(cut, "pelocades_x11_backend");
    if (n < sizeof(ElfW(Ehdr))) {
      EXPECT_FALSE(facts.shared_library) << n;
    }
  }
  // Offsets and sizes running past the end, or wrapping round.
  auto damaged = [&](auto change) {
    std::vector<unsigned char> bytes = whole;
    auto* h = reinterpret_cast<ElfW(Ehdr)*>(bytes.data());
    auto* p = reinterpret_cast<ElfW(Phdr)*>(bytes.data() + h->e_phoff);
    auto* s = reinterpret_cast<ElfW(Shdr)*>(bytes.data() + h->e_shoff);
    change(*h, *p, s);
    return read_module_facts(bytes, "pelocades_x11_backend");
  };
  EXPECT_FALSE(damaged([](auto&, auto& p, auto) { p.p_filesz = ~0ull; }).stamp);
  EXPECT_FALSE(damaged([](auto&, auto& p, auto) { p.p_offset = ~0ull - 4; }).stamp);
  EXPECT_FALSE(damaged([](auto& h, auto&, auto) { h.e_phoff = ~0ull - 8; }).stamp);
  EXPECT_FALSE(damaged([](auto&, auto&, auto s) { s[2].sh_size = ~0ull; }).has_entry);
  EXPECT_FALSE(damaged([](auto&, auto&, auto s) { s[2].sh_link = 7; }).has_entry);
  EXPECT_FALSE(damaged([](auto&, auto&, auto s) { s[1].sh_size = 1; }).has_entry);
  EXPECT_FALSE(damaged([](auto&, auto&, auto s) { s[2].sh_entsize = 0; }).has_entry);
  EXPECT_FALSE(damaged([](auto& h, auto&, auto) { h.e_shoff = ~0ull - 8; }).has_entry);
  // A note whose text runs past its segment.
  std::vector<unsigned char> long_note = whole;
  auto* h = reinterpret_cast<ElfW(Ehdr)*>(long_note.data());
  auto* p = reinterpret_cast<ElfW(Phdr)*>(long_note.data() + h->e_phoff);
  reinterpret_cast<ElfW(Nhdr)*>(long_note.data() + p->p_offset)->n_descsz = 1u << 30;
  EXPECT_FALSE(read_module_facts(long_note, "pelocades_x11_backend").stamp);
}

// The program's own stamp is a version and 16 hexadecimal digits; the note a module of
// this build carries holds it exactly (read back from the bytes the macro lays down).
PELOCADES_STAMP_NOTE("1.0 fedcba9876543210");

TEST(ModuleFileTest, TheNoteTheMacroLaysDownIsTheOneTheReadingFinds) {
  ElfBuilder b;
  b.notes = {};
  std::vector<unsigned char> bytes = b.build();
  // Replace the (empty) notes with the macro's bytes, as the linker would place them.
  auto* h = reinterpret_cast<ElfW(Ehdr)*>(bytes.data());
  const std::size_t at = bytes.size();
  const auto* note = reinterpret_cast<const unsigned char*>(&pelocades_stamp_note);
  bytes.insert(bytes.end(), note, note + sizeof pelocades_stamp_note);
  h = reinterpret_cast<ElfW(Ehdr)*>(bytes.data());
  auto* p = reinterpret_cast<ElfW(Phdr)*>(bytes.data() + h->e_phoff);
  p->p_offset = at;
  p->p_filesz = sizeof pelocades_stamp_note;
  EXPECT_EQ(read_module_facts(bytes, "x").stamp, "1.0 fedcba9876543210");
}

}  // namespace
