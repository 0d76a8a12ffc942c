// The X11 desktop's scale settings as data (see desktop_scale.h).
#include "desktop_scale.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "scale.h"

int scale_from_gdk_scale(const char* value) {
  if (!value || !*value) return 0;
  int k = 0;
  for (const char* p = value; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    k = k * 10 + (*p - '0');
    if (k > core::MAX_SCALE) return 0;
  }
  return k;
}

namespace {

// Reads the XSETTINGS layout: a byte-order byte (0 LSBFirst, 1 MSBFirst), three
// unused, CARD32 serial, CARD32 number of settings; then each setting: CARD8 type
// (0 integer, 1 string, 2 colour), one unused, CARD16 name length, the name padded to
// four bytes, CARD32 last-change serial, and the value: INT32; CARD32 length and the
// text padded to four; four CARD16.
class Reader {
 public:
  Reader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  bool ok() const { return ok_; }
  void set_msb_first(bool msb) { msb_ = msb; }
  std::uint32_t card(int bytes) {
    if (!need(static_cast<std::size_t>(bytes))) return 0;
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      const std::uint32_t b = data_[pos_ + static_cast<std::size_t>(i)];
      v |= msb_ ? b << (8 * (bytes - 1 - i)) : b << (8 * i);
    }
    pos_ += static_cast<std::size_t>(bytes);
    return v;
  }
  // `n` bytes and the padding to four after them; null when they run past the end.
  const unsigned char* padded(std::uint32_t n) {
    const std::size_t total = (static_cast<std::size_t>(n) + 3) & ~static_cast<std::size_t>(3);
    if (!need(total)) return nullptr;
    const unsigned char* p = data_ + pos_;
    pos_ += total;
    return p;
  }

 private:
  bool need(std::size_t n) {
    if (!ok_ || n > size_ - pos_) ok_ = false;
    return ok_;
  }
  const unsigned char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool msb_ = false;
  bool ok_ = true;
};

}  // namespace

bool xsettings_integer(const unsigned char* data, std::size_t size, std::string_view name,
                       int& value) {
  if (!data) return false;
  Reader r(data, size);
  const std::uint32_t order = r.card(1);
  if (order > 1) return false;
  r.set_msb_first(order == 1);
  r.card(3);
  r.card(4);  // serial
  const std::uint32_t count = r.card(4);
  for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
    const std::uint32_t type = r.card(1);
    r.card(1);
    const std::uint32_t name_length = r.card(2);
    const unsigned char* n = r.padded(name_length);
    r.card(4);  // last-change serial
    if (!r.ok()) return false;
    const bool wanted = std::string_view(reinterpret_cast<const char*>(n), name_length) == name;
    switch (type) {
      case 0: {
        const std::uint32_t v = r.card(4);
        if (!r.ok()) return false;
        if (wanted) {
          value = static_cast<std::int32_t>(v);
          return true;
        }
        break;
      }
      case 1:
        if (!r.padded(r.card(4))) return false;
        if (wanted) return false;
        break;
      case 2:
        r.card(4);
        r.card(4);
        if (!r.ok() || wanted) return false;
        break;
      default: return false;  // the rest cannot be found without knowing this one's size
    }
  }
  return false;
}

double dpi_from_resource(const char* text) {
  if (!text) return 0;
  char* end = nullptr;
  const double dpi = std::strtod(text, &end);
  if (end == text) return 0;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0' || !std::isfinite(dpi) || dpi <= 0) return 0;
  return dpi;
}

int desktop_scale(const DesktopScaleSettings& s) {
  if (s.gdk_scale >= 1 && s.gdk_scale <= core::MAX_SCALE) return s.gdk_scale;
  if (s.xsettings_scale >= 1 && s.xsettings_scale <= core::MAX_SCALE) return s.xsettings_scale;
  if (s.xft_dpi > 0) return core::scale_from_dpi(s.xft_dpi);
  return 1;
}
