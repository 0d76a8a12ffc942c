/*
 * Converts UTF-8 to UTF-16 in two passes, one to measure and one to fill, and rebuilds code points
 * from single units, holding a high surrogate between calls.
 */
#include "win32_text.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <climits>

namespace win32_text {

bool utf16_from_utf8(std::string_view utf8, std::wstring& out) {
  out.clear();
  // MultiByteToWideChar fails on a length of 0, so empty text has to succeed here.
  if (utf8.empty()) return true;
  if (utf8.size() > static_cast<std::size_t>(INT_MAX)) return false;
  const int len = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), len, nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<std::size_t>(n));
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), len, out.data(), n) != n) {
    out.clear();
    return false;
  }
  // A NUL inside the name would cut it short on the way to the system.
  if (out.find(L'\0') != std::wstring::npos) {
    out.clear();
    return false;
  }
  return true;
}

char32_t Utf16Joiner::add(wchar_t unit) {
  const auto u = static_cast<char16_t>(unit);
  if (u >= 0xD800 && u <= 0xDBFF) {
    high_ = u;
    return 0;
  }
  if (u >= 0xDC00 && u <= 0xDFFF) {
    const char16_t high = high_;
    high_ = 0;
    if (!high) return 0;
    // Ten bits from each half: D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) +
           (static_cast<char32_t>(u) - 0xDC00);
  }
  // Forgets a waiting high surrogate, which would otherwise pair with a later, unrelated low one.
  high_ = 0;
  return u;
}

}  // namespace win32_text
