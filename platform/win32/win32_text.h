// UTF-8 to UTF-16 for Windows' wide functions (file names, the caption), and UTF-16
// code units from WM_CHAR back to code points.
#pragma once

#include <string>
#include <string_view>

// The wide functions take UTF-16 code units as wchar_t.
static_assert(sizeof(wchar_t) == 2, "wchar_t must be a UTF-16 code unit, as on Windows");

namespace win32_text {

// The UTF-16 form of UTF-8 text; false (and `out` empty) when the text is not valid
// UTF-8, so that a malformed name never opens some other file.
bool utf16_from_utf8(std::string_view utf8, std::wstring& out);

// Joins WM_CHAR's UTF-16 code units into code points: a high surrogate waits for its
// low one; a surrogate without its partner is dropped.
class Utf16Joiner {
 public:
  // The code point that `unit` completes, or 0 when it completes none.
  char32_t add(wchar_t unit);

 private:
  char16_t high_ = 0;
};

}  // namespace win32_text
