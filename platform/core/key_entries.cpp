// Key-buffer entries, the same on every backend: what a key press appends (the special
// keys as 255 and their set-1 scan code, control characters) and what a character of
// layout text appends (its code page 437 byte). A backend only maps its own key codes
// to set-1 codes and hands over the text it gets.
#include <array>

#include "core.h"
#include "keymap.h"

namespace {

namespace k = core::keys;

// The letter on each set-1 code of the main block; 0 for the other codes. Ctrl+letter gives the
// letter's control character whatever the layout shows.
constexpr std::array<char, 128> make_letters() {
  std::array<char, 128> t{};
  for (int i = 0; i < 26; ++i)
    t[core::SET1_LETTERS[static_cast<std::size_t>(i)]] = static_cast<char>('A' + i);
  return t;
}
constexpr auto LETTERS = make_letters();

// Unicode code points of code page 437 bytes 0x80..0xFF.
constexpr char32_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

}  // namespace

namespace core {

bool is_special_key(Key key) {
  if (key.code >= k::F1.code && key.code <= k::F9.code) return !key.extended;
  // The arrow and editing keys of their own block; the keypad keys with the same codes
  // give digits (or nothing) instead.
  for (const Key special : {k::HOME, k::UP, k::PAGE_UP, k::LEFT, k::RIGHT, k::END, k::DOWN,
                            k::PAGE_DOWN, k::INSERT, k::DEL})
    if (key == special) return true;
  return false;
}

std::string entry_from_key(const KeyStroke& key) {
  if (key.alt) return {};  // system keys: nothing, and Alt+F4 is not a close request
  const int code = key.key.code;
  if (code <= 0 || code > 127) return {};
  if (is_special_key(key.key)) return std::string{'\xff', static_cast<char>(code)};
  if (code == k::ESC.code) return "\x1b";
  if (code == k::ENTER.code) return "\r";  // also the keypad's Enter (extended)
  if (code == k::BACKSPACE.code) return "\b";
  if (code == k::TAB.code) return "\t";
  const char letter = LETTERS[static_cast<std::size_t>(code)];
  if (key.ctrl && !key.key.extended && letter != 0)
    return std::string(1, static_cast<char>(letter - 'A' + 1));
  return {};
}

std::string entry_from_text(char32_t code_point) {
  if (code_point >= 0x20 && code_point < 0x7F) return std::string(1, static_cast<char>(code_point));
  for (int i = 0; i < 128; ++i)
    if (CP437_HIGH[i] == code_point) return std::string(1, static_cast<char>(0x80 + i));
  return {};
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int extra;
    char32_t cp, min;
    if (lead < 0x80) {
      cp = lead;
      extra = 0;
      min = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      cp = lead & 0x1Fu;
      extra = 1;
      min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      cp = lead & 0x0Fu;
      extra = 2;
      min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      cp = lead & 0x07u;
      extra = 3;
      min = 0x10000;
    } else {
      ++i;
      continue;
    }  // a stray continuation byte or no UTF-8 lead at all
    bool ok = i + static_cast<std::size_t>(extra) < text.size();
    for (int k = 1; ok && k <= extra; ++k) {
      const auto b = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((b & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (b & 0x3Fu);
    }
    // Overlong forms, UTF-16 surrogates and values past U+10FFFF are no characters.
    if (ok && (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)) ok = false;
    if (!ok) {
      ++i;
      continue;
    }  // skip the lead byte only, and resynchronise
    out.push_back(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

std::string encode_utf8(char32_t cp) {
  std::string out;
  auto unit = [&](unsigned v) { out.push_back(static_cast<char>(v)); };
  if (cp < 0x80) {
    unit(cp);
  } else if (cp < 0x800) {
    unit(0xC0 | (cp >> 6));
    unit(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    if (cp >= 0xD800 && cp <= 0xDFFF) return {};
    unit(0xE0 | (cp >> 12));
    unit(0x80 | ((cp >> 6) & 0x3F));
    unit(0x80 | (cp & 0x3F));
  } else if (cp <= 0x10FFFF) {
    unit(0xF0 | (cp >> 18));
    unit(0x80 | ((cp >> 12) & 0x3F));
    unit(0x80 | ((cp >> 6) & 0x3F));
    unit(0x80 | (cp & 0x3F));
  }
  return out;
}

void push_key_entry(const KeyStroke& key) {
  const std::string entry = entry_from_key(key);
  if (!entry.empty()) push_entry(entry);
}

void push_text_entries(std::string_view utf8) {
  for (const char32_t cp : decode_utf8(utf8)) {
    const std::string entry = entry_from_text(cp);
    if (!entry.empty()) push_entry(entry);
  }
}

}  // namespace core
