// The scale rule (platform/core/scale.h) and where an X11 desktop keeps its scale
// (platform/sdl/desktop_scale.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "desktop_scale.h"
#include "platform.h"
#include "scale.h"

namespace {

// The scale is dpi / 96 rounded to the nearest whole number: 143.9 / 96 is just under 1.5 and
// gives 1, while 144 is exactly 1.5 and gives 2. Results below 1 are raised to 1, so 0 and
// negative values count as scale 1. A huge finite value is held to MAX_SCALE, but infinity and NaN
// are treated as no usable reading and give 1.
TEST(Scale, FromDpiRoundsToNearestHalvesUp) {
  const struct {
    double dpi;
    int k;
  } cases[] = {
      {96, 1},
      {120, 1},
      {143.9, 1},
      {144, 2},
      {168, 2},
      {192, 2},
      {239, 2},
      {240, 3},
      {288, 3},
      {384, 4},
      {47, 1},
      {48, 1},
      {1, 1},
      {0, 1},
      {-192, 1},
      {1e9, core::MAX_SCALE},
      {std::numeric_limits<double>::quiet_NaN(), 1},
      {std::numeric_limits<double>::infinity(), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(core::scale_from_dpi(c.dpi), c.k) << "dpi " << c.dpi;
}

// At scale k the client area is 640k x 480k, and the frame is added before comparing with the work
// area. At scale 2 a 30-pixel frame height makes 960 + 30 = 990, which just fits 990; with 31 the
// scale drops to 1. A wanted 5 needs 2400 rows, too many for 2160, so it becomes 4 with 1920.
TEST(Scale, LoweredUntilTheFramedWindowFits) {
  const struct {
    // frame_w and frame_h are the frame's totals over both sides. An area of 0 x 0 means the size
    // is unknown, so no fitting is done, though the limit of MAX_SCALE still holds.
    int wanted, frame_w, frame_h, area_w, area_h, k;
    const char* name;
  } cases[] = {
      {2, 0, 0, 1920, 1200, 2, "1280 x 960 fits a 1920 x 1200 screen"},
      {2, 0, 0, 1280, 960, 2, "exactly the client area"},
      {2, 0, 0, 1279, 960, 1, "a pixel too narrow"},
      {2, 0, 0, 1280, 959, 1, "a pixel too low"},
      {2, 0, 0, 1024, 768, 1, "1024 x 768"},
      {2, 2, 30, 1920, 990, 2, "the frame fits"},
      {2, 2, 31, 1920, 990, 1, "the frame does not"},
      {3, 0, 0, 3840, 2160, 3, "3 on a 4K screen"},
      {5, 0, 0, 3840, 2160, 4, "5 lowered to 4 on a 4K screen"},
      {1, 0, 0, 320, 240, 1, "never below 1, even when 1 does not fit"},
      {0, 0, 0, 1920, 1200, 1, "a wanted 0 is 1"},
      {2, 0, 0, 0, 0, 2, "unknown work area: as wanted"},
      {99, 0, 0, 0, 0, core::MAX_SCALE, "clamped"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(core::scale_to_fit(c.wanted, c.frame_w, c.frame_h, c.area_w, c.area_h), c.k)
        << c.name;
}

// The old centre is kept first and the result then moved onto the area. For the bottom-right case
// the centre is (1600, 960), so 1280 x 960 would start at (960, 480) and overrun 1920 x 1200; it
// is pushed back to (640, 240). A window larger than the area is not moved: it stays around its
// own old centre, (320, 240), and not around the area's.
TEST(Scale, ResizedAroundItsCentreAndKeptOnItsScreen) {
  const core::Rect screen{0, 0, 1920, 1200};
  const struct {
    core::Rect old;
    int w, h;
    core::Rect area;
    core::Rect want;
    const char* name;
  } cases[] = {
      {{640, 360, 640, 480}, 1280, 960, screen, {320, 120, 1280, 960}, "grows around its centre"},
      {{320, 120, 1280, 960}, 640, 480, screen, {640, 360, 640, 480}, "shrinks around it"},
      {{0, 0, 640, 480},
       1280,
       960,
       screen,
       {0, 0, 1280, 960},
       "at the top left: kept on the screen"},
      {{1280, 720, 640, 480}, 1280, 960, screen, {640, 240, 1280, 960}, "at the bottom right"},
      {{1920, 0, 640, 480},
       1280,
       960,
       {1920, 0, 3840, 2160},
       {1920, 0, 1280, 960},
       "on a second screen to the right"},
      {{0, 0, 640, 480},
       1280,
       960,
       {0, 0, 1024, 768},
       {-320, -240, 1280, 960},
       "larger than the area: centred"},
      {{0, 0, 640, 480}, 1280, 960, {0, 0, 0, 0}, {-320, -240, 1280, 960}, "no area known"},
  };
  for (const auto& c : cases) {
    const core::Rect r = core::resized_around_centre(c.old, c.w, c.h, c.area);
    EXPECT_EQ(r.x, c.want.x) << c.name;
    EXPECT_EQ(r.y, c.want.y) << c.name;
    EXPECT_EQ(r.w, c.want.w) << c.name;
    EXPECT_EQ(r.h, c.want.h) << c.name;
  }
}

// The result is the overlap of the two rectangles. With two monitors the desktop's area ends at
// row 1392: that cuts the right monitor's 1440 rows but leaves the left one's 1080 whole. When the
// desktop's area is empty, has a negative size or misses the monitor, the whole monitor is used
// instead.
TEST(Scale, TheWorkAreaOfAMonitorIsTheDesktopsWithinIt) {
  const core::Rect left{0, 0, 1920, 1080}, right{1920, 0, 2560, 1440};
  const struct {
    core::Rect monitor, desktop, want;
    const char* name;
  } cases[] = {
      {left, {0, 0, 1920, 1032}, {0, 0, 1920, 1032}, "one monitor, a bar at the bottom"},
      {left, {0, 48, 1920, 1032}, {0, 48, 1920, 1032}, "a bar at the top"},
      {left, {0, 0, 4480, 1392}, {0, 0, 1920, 1080}, "two monitors: the left one whole"},
      {right, {0, 0, 4480, 1392}, {1920, 0, 2560, 1392}, "two monitors: the right one cut"},
      {left, {0, 0, 0, 0}, left, "none given"},
      {left, {0, 0, 1920, -5}, left, "damaged"},
      {right, {0, 0, 1920, 1080}, right, "none of it on the monitor"},
  };
  for (const auto& c : cases) {
    const core::Rect r = core::work_area_on(c.monitor, c.desktop);
    EXPECT_EQ(r.x, c.want.x) << c.name;
    EXPECT_EQ(r.y, c.want.y) << c.name;
    EXPECT_EQ(r.w, c.want.w) << c.name;
    EXPECT_EQ(r.h, c.want.h) << c.name;
  }
}

TEST(Scale, TheFramedWindowIsCentredInTheWorkAreaOrItsTopLeftKeptInView) {
  // A frame's sides are in the order left, right, top, bottom, as the uneven case shows: {10, 2,
  // 30, 4} around 1280 x 960 makes 1292 x 994, centred in 1920 x 1080 at (314, 43), and the client
  // area starts 10 and 30 further in.
  const core::Frame openbox{1, 1, 20, 1}, none{};
  const struct {
    // Each axis is settled by itself. Where the framed size fits, it is centred; where only the
    // client area fits, that is set against the far edge, so 480 rows in 490 start at 10 and leave
    // 10 for the title bar; where not even that fits, it starts at the area's own edge.
    core::Rect area;
    int w, h;
    core::Frame frame;
    int x, y;  // the client area's top-left corner
    const char* name;
  } cases[] = {
      {{0, 0, 1920, 1032}, 1280, 960, openbox, 319 + 1, (1032 - 981) / 2 + 20,
       "a 48 px bar at the bottom of 1920 x 1080"},
      {{0, 48, 1920, 1032}, 1280, 960, openbox, 320, 48 + 25 + 20, "the bar at the top"},
      {{0, 0, 1920, 980}, 640, 480, openbox, 640, 239 + 20, "a 100 px bar, at scale 1"},
      {{0, 0, 1024, 768}, 640, 480, none, 192, 144, "no frame: the client area centred"},
      {{0, 0, 1920, 1080}, 1280, 960, {10, 2, 30, 4}, 314 + 10, 43 + 30, "an uneven frame"},
      {{0, 0, 800, 481}, 640, 480, openbox, 79 + 1, 1, "the frame too high: the client whole"},
      {{0, 0, 800, 490}, 640, 480, openbox, 80, 10, "as much of the title bar as fits"},
      {{0, 0, 642, 501}, 640, 480, openbox, 1, 20, "just fits"},
      {{0, 0, 641, 500}, 640, 480, openbox, 1, 20, "a pixel short each way"},
      {{0, 0, 320, 240}, 640, 480, openbox, 0, 0, "a screen smaller than the client area"},
      {{0, 0, 800, 400}, 640, 480, none, 80, 0, "too low only: centred across"},
      {{0, 48, 320, 240}, 640, 480, openbox, 0, 48, "below a top bar"},
      {{1920, 0, 2560, 1392}, 1280, 960, openbox, 1920 + 639 + 1, 205 + 20, "a second monitor"},
      {{0, 0, 0, 0}, 640, 480, openbox, 0, 0, "no area"},
  };
  for (const auto& c : cases) {
    const core::Rect r = core::placed_in_area(c.area, c.w, c.h, c.frame);
    EXPECT_EQ(r.x, c.x) << c.name;
    EXPECT_EQ(r.y, c.y) << c.name;
    EXPECT_EQ(r.w, c.w) << c.name;
    EXPECT_EQ(r.h, c.h) << c.name;
  }
}

// Every byte of the widened rows against the rule, at each pixel size and scale the
// backends use, whole and cut short by a smaller picture; the bytes around stay as
// they were.
TEST(Scale, EachPixelWidensIntoABlockOfItsValueAndNothingElseIsWritten) {
  std::uint8_t src[SCREEN_WIDTH];
  // Since 7 is odd, any 256 pixels in a row take all 256 values, and neighbours always differ, so
  // a pixel taken from the wrong column shows up.
  for (int x = 0; x < SCREEN_WIDTH; ++x) src[x] = static_cast<std::uint8_t>(x * 7 + 3);
  std::uint32_t lut[256];
  // The bytes of an entry differ, so a wrong byte order is noticed: entry 1 is 0xA1010203. For the
  // highest indices the product carries into bit 24, which is already set in 0xA1, so the top byte
  // stays the same.
  for (int i = 0; i < 256; ++i) lut[i] = 0xA1000000u | static_cast<std::uint32_t>(i) * 0x010203u;
  const struct {
    int k, bytes, width, rows;
    bool palette;  // no lut: the index itself
  } cases[] = {
      {1, 4, 640, 1, false},  {2, 4, 1280, 2, false}, {3, 4, 1920, 3, false},
      {2, 4, 1001, 1, false},  // a surface narrower than the picture and its last row
      {1, 3, 640, 1, false},  {2, 3, 1280, 2, false}, {2, 2, 1280, 2, false},
      {1, 1, 640, 1, true},   {2, 1, 1280, 2, true},  {4, 1, 2560, 4, true},
      {2, 4, 5000, 9, false},  // bounds past the block: the block alone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "k " << c.k << ", " << c.bytes << " bytes, " << c.width
                                    << " x " << c.rows);
    // 16 spare bytes end every row, and the buffer has one row more than the block is high, so
    // writing too far to the right or below hits the 0xEE filling.
    const std::ptrdiff_t pitch = SCREEN_WIDTH * c.k * c.bytes + 16;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(pitch) * (c.k + 1), 0xEE);
    core::widen_row(src, c.k, c.palette ? nullptr : lut, c.bytes, out.data(), pitch, c.width,
                    c.rows);
    // The block written is bounded both by the surface and by the widened row itself: 5000 x 9 at
    // scale 2 comes down to 1280 x 2. The width need not be a multiple of k: 1001 at scale 2 ends
    // halfway through source pixel 500.
    const int width = std::min(c.width, SCREEN_WIDTH * c.k), rows = std::min(c.rows, c.k);
    for (int r = 0; r <= c.k; ++r) {
      for (std::ptrdiff_t b = 0; b < pitch; ++b) {
        // In the spare bytes x is at least SCREEN_WIDTH * k, so the width test below fails there
        // and src is not read past its end.
        const int x = static_cast<int>(b / c.bytes);
        std::uint8_t want = 0xEE;
        if (r < rows && x < width) {
          const std::uint32_t v = c.palette ? src[x / c.k] : lut[src[x / c.k]];
          // The pixel's low byte comes first in memory; with fewer than 4 bytes per pixel the
          // upper bytes of the entry are dropped.
          want = static_cast<std::uint8_t>(v >> (8 * (b % c.bytes)));
        }
        ASSERT_EQ(out[static_cast<std::size_t>(r * pitch + b)], want) << "row " << r << " byte " << b;
      }
    }
  }
}

// 0 stands for no usable setting. Only a plain whole number from 1 to 16 is taken, with no space,
// sign, fraction or suffix, and a number too long for an integer must not wrap round into that
// range.
TEST(DesktopScale, GdkScaleIsAWholeNumberOrNothing) {
  const struct {
    const char* value;
    int k;
  } cases[] = {{"2", 2},
               {"1", 1},
               {"3", 3},
               {"16", 16},
               {"17", 0},
               {"0", 0},
               {"", 0},
               {" 2", 0},
               {"2 ", 0},
               {"1.5", 0},
               {"2x", 0},
               {"-2", 0},
               {"99999999999999999999", 0},
               {nullptr, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(scale_from_gdk_scale(c.value), c.k) << (c.value ? c.value : "(unset)");
}

// Unlike GDK_SCALE, trailing white space is allowed here, but other trailing text is not. "inf"
// and "nan" need their own refusal, since strtod accepts both as numbers.
TEST(DesktopScale, XftDpiIsAPositiveNumber) {
  const struct {
    const char* text;
    double dpi;
  } cases[] = {{"192", 192}, {"96", 96}, {"144.5", 144.5}, {"192 ", 192}, {"192\t", 192},
               {"0", 0},     {"-96", 0}, {"", 0},          {"abc", 0},    {"192dpi", 0},
               {"inf", 0},   {"nan", 0}, {nullptr, 0}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(dpi_from_resource(c.text), c.dpi) << (c.text ? c.text : "(none)");
}

TEST(DesktopScale, TheFirstSourceThatIsSetCounts) {
  const struct {
    // The members are, in order, the GDK_SCALE, XSETTINGS and Xft.dpi values, with 0 for one that
    // is not set. A set 1 still counts and stops the search, so {1, 2, 192} gives 1; an
    // out-of-range value is passed over, so {0, 1000, 96} falls through to the dpi.
    DesktopScaleSettings s;
    int k;
    const char* name;
  } cases[] = {
      {{0, 0, 0}, 1, "nothing set"},
      {{2, 0, 0}, 2, "GDK_SCALE"},
      {{1, 2, 192}, 1, "GDK_SCALE before XSETTINGS and Xft.dpi"},
      {{0, 2, 0}, 2, "XSETTINGS"},
      {{0, 1, 192}, 1, "XSETTINGS before Xft.dpi"},
      {{0, 0, 192}, 2, "Xft.dpi 192"},
      {{0, 0, 144}, 2, "Xft.dpi 144 rounds up"},
      {{0, 0, 120}, 1, "Xft.dpi 120 rounds down"},
      {{0, 0, 288}, 3, "Xft.dpi 288"},
      {{0, 0, 20}, 1, "Xft.dpi 20 is still 1"},
      {{0, -1, 192}, 2, "a negative XSETTINGS value is no setting"},
      {{0, 1000, 96}, 1, "nor is an absurd one"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_scale(c.s), c.k) << c.name;
}

// An _XSETTINGS_SETTINGS property as a manager writes it, in either byte order.
class SettingsBlob {
 public:
  // The header takes 12 bytes: byte order, three of padding, serial and count, so the first
  // setting starts at offset 12. The count is written as given and not checked against the
  // settings added, which lets a test write one that is wrong.
  explicit SettingsBlob(bool msb_first, int count)
      : msb_(msb_first), bytes_{static_cast<unsigned char>(msb_first ? 1 : 0), 0, 0, 0} {
    card(7, 4);  // serial
    card(static_cast<std::uint32_t>(count), 4);
  }
  SettingsBlob& integer(const std::string& name, std::int32_t v) {
    head(0, name);
    card(static_cast<std::uint32_t>(v), 4);
    return *this;
  }
  // The length written is that of the text without its padding: "Adwaita" is stored as 7 but takes
  // up 8 bytes.
  SettingsBlob& text(const std::string& name, const std::string& v) {
    head(1, name);
    card(static_cast<std::uint32_t>(v.size()), 4);
    padded(v);
    return *this;
  }
  // A colour is four 16-bit values with no length before them, 8 bytes to step over.
  SettingsBlob& colour(const std::string& name) {
    head(2, name);
    card(0x1234, 2);
    card(0x5678, 2);
    card(0x9abc, 2);
    card(0xffff, 2);
    return *this;
  }
  // Returns a copy, so the result outlives the temporary object that a chain of calls is made on.
  std::vector<unsigned char> bytes() const { return bytes_; }

 private:
  // The part common to all types: type, a padding byte, name length, padded name and serial. The
  // value follows 8 bytes plus the padded name later, 24 for the 13 letters of "Net/ThemeName".
  void head(int type, const std::string& name) {
    bytes_.push_back(static_cast<unsigned char>(type));
    bytes_.push_back(0);
    card(static_cast<std::uint32_t>(name.size()), 2);
    padded(name);
    card(3, 4);  // last-change serial
  }
  // Writes the low n bytes of v in the chosen order: 0x1234 in two bytes is 12 34 with the high
  // byte first, otherwise 34 12.
  void card(std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) {
      const int shift = msb_ ? 8 * (n - 1 - i) : 8 * i;
      bytes_.push_back(static_cast<unsigned char>(v >> shift));
    }
  }
  // Padding goes by the size of the whole buffer, which equals padding the string alone only
  // because everything written before it ends on a multiple of 4.
  void padded(const std::string& s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    while (bytes_.size() % 4) bytes_.push_back(0);
  }
  bool msb_;
  std::vector<unsigned char> bytes_;
};

constexpr const char* FACTOR = "Gdk/WindowScalingFactor";

// The fallback of -7 is a value that no test stores as the factor, so it marks a failed lookup.
int read_factor(const std::vector<unsigned char>& b, int otherwise = -7) {
  int v = otherwise;
  return xsettings_integer(b.data(), b.size(), FACTOR, v) ? v : otherwise;
}

// The factor comes last, so reaching it means stepping over a padded string, a colour and another
// integer by their right sizes.
TEST(XSettings, FindsTheIntegerAmongOtherSettingsInEitherByteOrder) {
  for (bool msb : {false, true}) {
    // What xsettingsd writes for a scaled desktop: strings, a colour, then the factor.
    const auto b = SettingsBlob(msb, 4)
                       .text("Net/ThemeName", "Adwaita")
                       .colour("Gtk/Color")
                       .integer("Xft/DPI", 196608)
                       .integer(FACTOR, 2)
                       .bytes();
    EXPECT_EQ(read_factor(b), 2) << (msb ? "MSBFirst" : "LSBFirst");
    int dpi = 0;
    EXPECT_TRUE(xsettings_integer(b.data(), b.size(), "Xft/DPI", dpi));
    EXPECT_EQ(dpi, 196608);
  }
}

TEST(XSettings, AbsentWrongTypeOrDamagedGivesNothing) {
  const auto good =
      SettingsBlob(false, 2).text("Net/ThemeName", "Adwaita").integer(FACTOR, 3).bytes();
  // The undamaged property must read well first; otherwise the refusals below would prove nothing.
  ASSERT_EQ(read_factor(good), 3);
  // Every cut short of the whole: the factor is the last value, so none reads it.
  for (std::size_t n = 0; n < good.size(); ++n) {
    std::vector<unsigned char> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(read_factor(cut), -7) << "cut to " << n << " bytes";
  }
  EXPECT_EQ(read_factor(SettingsBlob(false, 1).text("Net/ThemeName", "Adwaita").bytes()), -7)
      << "absent";
  EXPECT_EQ(read_factor(SettingsBlob(false, 1).text(FACTOR, "2").bytes()), -7) << "a string";
  EXPECT_EQ(read_factor(SettingsBlob(false, 0).integer(FACTOR, 2).bytes()), -7)
      << "beyond the count of settings";

  auto bad_order = good;
  bad_order[0] = 2;
  EXPECT_EQ(read_factor(bad_order), -7) << "unknown byte order";
  auto bad_type = SettingsBlob(false, 2).integer("Other", 1).integer(FACTOR, 2).bytes();
  // Offset 12 is the type byte of the first setting. The size of a value of unknown type cannot be
  // known, so the intact factor after it cannot be reached.
  bad_type[12] = 9;
  EXPECT_EQ(read_factor(bad_type), -7) << "an unknown type before it";
  auto long_text =
      SettingsBlob(false, 2).text("Net/ThemeName", "Adwaita").integer(FACTOR, 2).bytes();
  // 12 bytes of header, 4 of type and name length, 16 of padded name and 4 of serial lead to the
  // low byte of the length, which turns from 7 into 255 when only 44 bytes follow it.
  long_text[12 + 4 + 16 + 4] = 0xff;  // the text's length, far past the end
  EXPECT_EQ(read_factor(long_text), -7) << "a length past the end";
  int untouched = -7;
  EXPECT_FALSE(xsettings_integer(nullptr, 0, FACTOR, untouched)) << "no data";
  // A failed lookup must leave the caller's variable as it was.
  EXPECT_EQ(untouched, -7);
}

}  // namespace
