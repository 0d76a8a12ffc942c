// Tests of the palette PNG writer and reader: images come back as written, over the
// size where the image data takes more than one deflate block, and the reader refuses
// a damaged file instead of giving a picture that is not there.
#include "png.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using png::Bytes;

struct Rgb3 {
  std::uint8_t r, g, b;
};

png::Palette test_palette() {
  return png::make_palette([](int i) {
    return Rgb3{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                static_cast<std::uint8_t>(i * 7)};
  });
}

Bytes test_pixels(int width, int height) {
  Bytes p(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (std::size_t i = 0; i < p.size(); ++i)
    p[i] = static_cast<std::uint8_t>((i * 31 + i / 7) & 0xFF);
  return p;
}

TEST(Png, ImagesReadBackAsWritten) {
  struct Case {
    const char* name;
    int width, height;
    // clang-format off
  } const cases[] = {
      {"one pixel", 1, 1},
      {"odd sizes", 3, 2},
      {"image data of exactly one full deflate block", 65534, 1},
      {"one byte into a second block", 65535, 1},
      {"the screen, five blocks", 640, 480},
  };
  // clang-format on
  const png::Palette palette = test_palette();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes pixels = test_pixels(c.width, c.height);
    png::Image image;
    std::string why;
    ASSERT_TRUE(png::decode_indexed(png::encode_indexed(pixels.data(), c.width, c.height, palette),
                                    image, why))
        << why;
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.palette, palette);
    EXPECT_EQ(image.pixels, pixels);
    EXPECT_EQ(image.chunk_types, (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
  }
}

TEST(Png, AWrittenFileReadsBack) {
  test_support::TempDir dir;
  const Bytes pixels = test_pixels(5, 4);
  const Bytes file = png::encode_indexed(pixels.data(), 5, 4, test_palette());
  ASSERT_TRUE(png::write_file(dir.file("a.png"), file));
  EXPECT_EQ(png::read_file(dir.file("a.png")), file);
  EXPECT_FALSE(png::write_file(dir.file("no-such-folder/a.png"), file));
  EXPECT_EQ(png::read_file(dir.file("missing.png")), Bytes{});
}

// Where things are in the file of a 4 x 3 image: 8 bytes of signature, IHDR (13 bytes
// of data) at 8, PLTE (768) at 33, IDAT at 813 with its zlib stream from 821: a 2-byte
// header, one stored block of 15 bytes (three rows of a filter byte and 4 pixels)
// from 828, the Adler-32 at 843; IDAT's CRC at 847, IEND at 851.
constexpr std::size_t IDAT_AT = 813;
constexpr std::size_t ZLIB_AT = IDAT_AT + 8;
constexpr std::size_t RAW_AT = ZLIB_AT + 2 + 5;
constexpr std::size_t ADLER_AT = RAW_AT + 15;
constexpr std::size_t ZLIB_SIZE = 2 + 5 + 15 + 4;

void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// The IDAT chunk's CRC made right again after a change inside its data, so that only
// the change itself is wrong.
void reseal_idat(Bytes& f) {
  put_be32(f, IDAT_AT + 8 + ZLIB_SIZE, png::crc32(f.data() + IDAT_AT + 4, 4 + ZLIB_SIZE));
}

void reseal_adler(Bytes& f) { put_be32(f, ADLER_AT, png::adler32(f.data() + RAW_AT, 15)); }

TEST(Png, DamagedFilesAreRefusedWithTheReason) {
  const Bytes pixels = test_pixels(4, 3);
  const Bytes good = png::encode_indexed(pixels.data(), 4, 3, test_palette());
  ASSERT_EQ(good.size(), IDAT_AT + 12 + ZLIB_SIZE + 12);
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* why;
    // clang-format off
  } const cases[] = {
      {"another signature", [](Bytes& f) { f[1] = 'Q'; }, "no PNG signature"},
      {"cut short inside the image data", [](Bytes& f) { f.resize(RAW_AT + 4); }, "chunk past the end of the file"},
      {"cut before IEND", [](Bytes& f) { f.resize(f.size() - 12); }, "no IEND chunk"},
      {"a pixel changed", [](Bytes& f) { f[RAW_AT + 2] ^= 1; }, "bad chunk CRC"},
      {"a pixel changed, chunk CRC made right", [](Bytes& f) { f[RAW_AT + 2] ^= 1; reseal_idat(f); },
       "bad Adler-32"},
      {"a row filter other than none, checksums made right",
       [](Bytes& f) {
         f[RAW_AT + 5] = 1;  // the second row's filter byte
         reseal_adler(f);
         reseal_idat(f);
       },
       "a row filter other than none"},
      {"a compressed block", [](Bytes& f) { f[ZLIB_AT + 2] = 0x03; reseal_idat(f); }, "not a stored deflate block"},
      {"a block length that does not match its complement", [](Bytes& f) { f[ZLIB_AT + 3] = 16; reseal_idat(f); },
       "bad stored block length"},
      {"a zlib header of another method", [](Bytes& f) { f[ZLIB_AT] = 0x79; reseal_idat(f); }, "bad zlib header"},
      {"bytes after IEND", [](Bytes& f) { f.push_back(0); }, "bytes after IEND"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = good;
    c.damage(file);
    png::Image image;
    std::string why;
    EXPECT_FALSE(png::decode_indexed(file, image, why));
    EXPECT_EQ(why, c.why);
  }
}

}  // namespace
