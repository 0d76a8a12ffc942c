// Writing and reading palette PNG files with stored deflate blocks.
#include "png.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace png {

namespace {

constexpr std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// A stored deflate block holds at most this many bytes (its length is 16 bits).
constexpr std::size_t STORED_BLOCK_MAX = 65535;

void put_be32(Bytes& out, std::uint32_t v) {
  // Highest byte first, as PNG stores its integers: 320 (0x140) becomes 00 00 01 40.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Does no bounds check: the caller must know that four bytes are there from `at` on. Each byte is
// widened before its shift, so a top byte of 0x80 or more does not end up in a sign bit.
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
}

// Appends length, type, data and the CRC of type and data.
void put_chunk(Bytes& out, const char type[5], const Bytes& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  // Taken after the length is written, because the CRC covers the type and data but not the
  // length.
  const std::size_t start = out.size();
  // Four of the five characters: the terminating NUL stays out.
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, crc32(out.data() + start, out.size() - start));
}

// Always gives false, so that a caller can record the reason and return in one statement.
bool fail(std::string& why, const char* what) {
  why = what;
  return false;
}

// The bytes of a zlib stream of stored deflate blocks, or false.
bool unstore(const Bytes& z, Bytes& out, std::string& why) {
  // CMF: deflate (method 8); CMF and FLG together a multiple of 31; no preset dictionary.
  if (z.size() < 2 || (z[0] & 0x0F) != 8 || ((z[0] << 8) | z[1]) % 31 != 0 || (z[1] & 0x20) != 0)
    return fail(why, "bad zlib header");
  std::size_t at = 2;
  bool final_block = false;
  while (!final_block) {
    // A stored block opens with five bytes: one with the flags, two of length and two of its
    // complement. Stored data ends on a byte boundary, so the next block's flags start in a fresh
    // byte.
    if (at + 5 > z.size()) return fail(why, "truncated deflate block");
    final_block = (z[at] & 1) != 0;
    if (((z[at] >> 1) & 3) != 0) return fail(why, "not a stored deflate block");
    // Deflate lengths are low byte first, unlike the big-endian numbers in the rest of the file.
    const unsigned len = z[at + 1] | (z[at + 2] << 8);
    const unsigned nlen = z[at + 3] | (z[at + 4] << 8);
    if ((len ^ 0xFFFFu) != nlen || at + 5 + len > z.size())
      return fail(why, "bad stored block length");
    out.insert(out.end(), z.begin() + static_cast<std::ptrdiff_t>(at + 5),
               z.begin() + static_cast<std::ptrdiff_t>(at + 5 + len));
    at += 5 + len;
  }
  // Exactly four bytes must remain. Testing that first keeps be32 within the buffer and also
  // refuses anything after the checksum.
  if (at + 4 != z.size() || be32(z, at) != adler32(out.data(), out.size()))
    return fail(why, "bad Adler-32");
  return true;
}

}  // namespace

std::uint32_t crc32(const std::uint8_t* data, std::size_t n, std::uint32_t crc) {
  // Inverting on entry and on return cancels out between calls, so passing one result as the next
  // `crc` gives the CRC of the joined data.
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    // The subtraction turns the low bit into a mask of all ones or all zeros, so the polynomial is
    // applied only when a 1 is shifted out.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::uint32_t adler32(const std::uint8_t* data, std::size_t n) {
  std::uint32_t a = 1, b = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Reducing at every step keeps both sums under 65521, so they cannot overflow and each fits
    // its 16-bit half. The single byte 97 gives a = 98 and b = 98, hence 0x00620062.
    a = (a + data[i]) % 65521u;
    b = (b + a) % 65521u;
  }
  return (b << 16) | a;
}

// Builds the file from the inside out: rows with filter bytes, then the zlib stream around them,
// then the IDAT chunk. `pixels` must hold width x height bytes with no padding between rows.
Bytes encode_indexed(const std::uint8_t* pixels, int width, int height, const Palette& palette) {
  Bytes out(std::begin(SIGNATURE), std::end(SIGNATURE));

  Bytes header;
  put_be32(header, static_cast<std::uint32_t>(width));
  put_be32(header, static_cast<std::uint32_t>(height));
  // 8 bits per sample, colour type 3 (palette), deflate, adaptive filters, no interlace.
  header.insert(header.end(), {8, 3, 0, 0, 0});
  put_chunk(out, "IHDR", header);
  put_chunk(out, "PLTE", Bytes(palette.begin(), palette.end()));

  // Every row starts with filter type 0 (none).
  const std::size_t w = static_cast<std::size_t>(width);
  Bytes raw;
  raw.reserve(static_cast<std::size_t>(height) * (w + 1));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    const std::uint8_t* row = pixels + static_cast<std::size_t>(y) * w;
    raw.insert(raw.end(), row, row + width);
  }

  // zlib header (deflate, 32 KiB window, no dictionary, check bits), then stored blocks,
  // the last one flagged final, then Adler-32 of the data.
  Bytes zlib = {0x78, 0x01};
  std::size_t pos = 0;
  // The body runs before the test, so even empty data gets its final block. A 320 x 205 image has
  // 205 x 321 = 65805 raw bytes, which makes blocks of 65535 and 270.
  do {
    const std::size_t len = std::min(raw.size() - pos, STORED_BLOCK_MAX);
    const bool final_block = pos + len == raw.size();
    zlib.push_back(final_block ? 1 : 0);
    // A length of 270 (0x010E) is written 0E 01, and its complement F1 FE.
    zlib.push_back(static_cast<std::uint8_t>(len & 0xFF));
    zlib.push_back(static_cast<std::uint8_t>(len >> 8));
    zlib.push_back(static_cast<std::uint8_t>(~len & 0xFF));
    zlib.push_back(static_cast<std::uint8_t>((~len >> 8) & 0xFF));
    zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
                raw.begin() + static_cast<std::ptrdiff_t>(pos + len));
    pos += len;
  } while (pos < raw.size());
  put_be32(zlib, adler32(raw.data(), raw.size()));
  put_chunk(out, "IDAT", zlib);

  put_chunk(out, "IEND", {});
  return out;
}

bool write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // Flushing brings out errors in buffered data before the result is taken. A failed open also
  // ends here as false, since the stream stays in its failed state.
  return static_cast<bool>(file.flush());
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Walks the chunks first, gathering the compressed bytes, and only then unpacks them into pixels.
// After a failure `out` may be partly filled; `why` is set only on failure.
bool decode_indexed(const Bytes& file, Image& out, std::string& why) {
  out = Image{};
  if (file.size() < 8 || !std::equal(std::begin(SIGNATURE), std::end(SIGNATURE), file.begin()))
    return fail(why, "no PNG signature");

  // The chunks, in the order IHDR, PLTE, one or more IDAT in a row, IEND; ancillary
  // chunks (lower-case first letter) are passed over.
  Bytes zlib;
  bool have_palette = false, ended = false;
  std::string previous;
  std::size_t at = 8;
  while (!ended) {
    // Twelve bytes is the smallest chunk: length, type and CRC. This test also keeps the
    // subtraction in the next check from wrapping round.
    if (at + 12 > file.size()) return fail(why, "no IEND chunk");
    const std::size_t length = be32(file, at);
    if (length > file.size() - at - 12) return fail(why, "chunk past the end of the file");
    if (crc32(file.data() + at + 4, length + 4) != be32(file, at + 8 + length))
      return fail(why, "bad chunk CRC");
    const std::string type(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           file.begin() + static_cast<std::ptrdiff_t>(at + 8));
    const auto data = file.begin() + static_cast<std::ptrdiff_t>(at + 8);
    out.chunk_types.push_back(type);
    // `at` now points to the next chunk, so the checks below reach this one's content through
    // `data`.
    at += 12 + length;

    // The type has already been recorded, so a count of one means this is the first chunk.
    if (out.chunk_types.size() == 1 && type != "IHDR")
      return fail(why, "IHDR is not the first chunk");
    if (type == "IHDR") {
      if (out.chunk_types.size() != 1) return fail(why, "a second IHDR");
      if (length != 13) return fail(why, "IHDR of the wrong length");
      const Bytes h(data, data + 13);
      const std::uint32_t w = be32(h, 0), ht = be32(h, 4);
      // The upper limit keeps both sizes within int for the casts below.
      if (w == 0 || ht == 0 || w > 0x7FFFFFFFu || ht > 0x7FFFFFFFu)
        return fail(why, "bad image size");
      // 8 bits per sample, palette colour, deflate, adaptive filters, no interlace.
      if (!std::equal(h.begin() + 8, h.end(), Bytes{8, 3, 0, 0, 0}.begin()))
        return fail(why, "not an 8-bit palette image without interlace");
      out.width = static_cast<int>(w);
      out.height = static_cast<int>(ht);
    } else if (type == "PLTE") {
      if (have_palette || !zlib.empty()) return fail(why, "PLTE out of place");
      if (length == 0 || length % 3 != 0 || length > out.palette.size())
        return fail(why, "bad PLTE length");
      std::copy(data, data + static_cast<std::ptrdiff_t>(length), out.palette.begin());
      have_palette = true;
    } else if (type == "IDAT") {
      if (!have_palette) return fail(why, "IDAT before PLTE");
      if (!zlib.empty() && previous != "IDAT") return fail(why, "IDAT chunks not in a row");
      // Chunk borders may cut the zlib stream anywhere, so the pieces are joined before unpacking.
      zlib.insert(zlib.end(), data, data + static_cast<std::ptrdiff_t>(length));
    } else if (type == "IEND") {
      if (length != 0) return fail(why, "IEND with data");
      ended = true;
    } else if ((type[0] & 0x20) == 0) {
      // Bit 0x20 is what separates lower case from upper case in ASCII: tEXt is skipped, while an
      // unfamiliar type starting with a capital is refused.
      return fail(why, "unknown critical chunk");
    }
    previous = type;
  }
  if (at != file.size()) return fail(why, "bytes after IEND");
  if (zlib.empty()) return fail(why, "no IDAT chunk");

  Bytes raw;
  if (!unstore(zlib, raw, why)) return false;
  const std::size_t w = static_cast<std::size_t>(out.width),
                    h = static_cast<std::size_t>(out.height);
  // One filter byte goes with each row, so 320 x 200 needs 64200 bytes. With the size settled
  // here, the row iterators below stay in range.
  if (raw.size() != h * (w + 1)) return fail(why, "image data of the wrong size");
  out.pixels.reserve(w * h);
  for (std::size_t y = 0; y < h; ++y) {
    const auto row = raw.begin() + static_cast<std::ptrdiff_t>(y * (w + 1));
    if (*row != 0) return fail(why, "a row filter other than none");
    // Starts one past the filter byte, which is not a pixel.
    out.pixels.insert(out.pixels.end(), row + 1, row + 1 + static_cast<std::ptrdiff_t>(w));
  }
  return true;
}

}  // namespace png
