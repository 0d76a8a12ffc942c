// UTF-8 names to UTF-16 for the system, and WM_CHAR's UTF-16 units back to code points.
#include <gtest/gtest.h>

#include <string>

#include "win32_text.h"

namespace {

// Refusal has two parts, a false result and an emptied output, so no half-converted name is left
// behind. The four-byte case shows the pair arithmetic: U+1F3B9 less 0x10000 is 0xF3B9, whose
// upper bits give 0xD83C and whose low ten bits give 0xDFB9.
TEST(Utf16FromUtf8, ValidTextConvertsAndAnythingElseIsRefused) {
  struct Case {
    const char* what;
    std::string utf8;
    bool ok;
    std::wstring utf16;
  };
  // clang-format off
  const Case cases[] = {
      {"empty", "", true, L""},
      {"ASCII", "score.dat", true, L"score.dat"},
      {"two-byte", "p\xc3\xa4iv\xc3\xa4", true, L"p\u00e4iv\u00e4"},
      {"three-byte", "\xe2\x82\xac", true, L"\u20ac"},
      {"four-byte, a surrogate pair", "\xf0\x9f\x8e\xb9", true, L"\U0001F3B9"},
      {"a stray continuation byte", "a\x80" "b", false, L""},
      {"a truncated sequence", "a\xe2\x82", false, L""},
      {"an overlong form", "\xc0\xaf", false, L""},
      {"an encoded surrogate", "\xed\xa0\x80", false, L""},
      {"a NUL inside", std::string("a\0b", 3), false, L""},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Starting from non-empty text proves that the output is replaced, even for empty or refused
    // input.
    std::wstring out = L"stale";
    EXPECT_EQ(win32_text::utf16_from_utf8(c.utf8, out), c.ok) << c.what;
    EXPECT_EQ(out, c.utf16) << c.what;
  }
}

// The joiner has to remember a high surrogate between calls. A second high one takes the place of
// the first, and an ordinary character after a high one still comes out itself.
TEST(Utf16Joiner, PairsBecomeOneCodePointAndLoneSurrogatesAreDropped) {
  struct Case {
    const char* what;
    std::u16string units;
    std::u32string code_points;
  };
  // clang-format off
  const Case cases[] = {
      {"plain characters", u"a\u00e4\u20ac", U"a\u00e4\u20ac"},
      {"a pair", u"\xd83c\xdfb9", U"\U0001F3B9"},
      {"a low surrogate alone", u"\xdfb9" "a", U"a"},
      {"a high surrogate followed by a character", u"\xd83c" "a", U"a"},
      {"two high surrogates, then a low one", u"\xd83c\xd83c\xdfb9", U"\U0001F3B9"},
  };
  // clang-format on
  for (const Case& c : cases) {
    // A new joiner for each case keeps a pending surrogate from reaching the next one.
    win32_text::Utf16Joiner joiner;
    std::u32string got;
    // A zero from add means there is no code point to append yet, or that the unit was dropped.
    for (char16_t u : c.units)
      if (const char32_t cp = joiner.add(static_cast<wchar_t>(u))) got += cp;
    EXPECT_EQ(got, c.code_points) << c.what;
  }
}

}  // namespace
