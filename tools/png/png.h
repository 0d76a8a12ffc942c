// Palette PNG files: an 8-bit palette image written as one IDAT chunk whose zlib stream
// holds stored (uncompressed) deflate blocks, so that no zlib is needed, and a reader
// for exactly that kind of file, which checks every length, CRC and checksum on the way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace png {

using Bytes = std::vector<std::uint8_t>;

// 256 RGB entries, red first.
using Palette = std::array<std::uint8_t, 768>;

// The palette of 256 colours from a function giving each index's colour as a record
// with r, g and b members.
template <typename RgbOf>
Palette make_palette(RgbOf rgb_of) {
  Palette p{};
  for (int i = 0; i < 256; ++i) {
    const auto c = rgb_of(i);
    const std::size_t at = static_cast<std::size_t>(3 * i);
    p[at] = c.r;
    p[at + 1] = c.g;
    p[at + 2] = c.b;
  }
  return p;
}

// CRC-32 as PNG chunks use it (ISO 3309), continuing from `crc` (0 to start).
std::uint32_t crc32(const std::uint8_t* data, std::size_t n, std::uint32_t crc = 0);

// Adler-32 as zlib streams end with it.
std::uint32_t adler32(const std::uint8_t* data, std::size_t n);

// The PNG file of a width x height image of palette indices (row-major): signature,
// IHDR, PLTE, IDAT and IEND, every row unfiltered.
Bytes encode_indexed(const std::uint8_t* pixels, int width, int height, const Palette& palette);

// Writes the bytes to a file, replacing it; false when it cannot be written completely.
bool write_file(const std::string& path, const Bytes& bytes);

// The file's bytes; empty when it cannot be read.
Bytes read_file(const std::string& path);

// An image as read back from a file.
struct Image {
  int width = 0;
  int height = 0;
  Palette palette{};                     // entries past those in the file stay 0
  Bytes pixels;                          // width x height palette indices, row-major
  std::vector<std::string> chunk_types;  // in file order, e.g. IHDR PLTE IDAT IEND
};

// Reads an 8-bit palette PNG without interlacing whose image data is stored deflate
// blocks with every row unfiltered, as encode_indexed writes it. Gives false, with the
// reason in `why`, for anything else or anything damaged: a wrong signature, a chunk
// past the end or with a bad CRC, chunks out of order, a bad zlib header, block length
// or Adler-32, a row filter other than 0, or data of the wrong size.
bool decode_indexed(const Bytes& file, Image& out, std::string& why);

}  // namespace png
