/*
 * Builds small PNG and ICO images in memory, byte by byte and without an image library. make_png
 * lays out raw RGB rows, packs them as a zlib stream of stored blocks and places that between the
 * header and end chunks. make_ico wraps one such PNG in an icon directory. The put_ helpers append
 * to a string, big-endian for PNG and zlib fields, little-endian for deflate block lengths and the
 * ICO header.
 */
#include "test_support/images.hpp"

#include <array>
#include <stdexcept>
#include <string_view>

namespace test_support {
namespace {

std::uint32_t crc32(std::string_view data) {
  // The table is built on the first call and shared by later ones; each entry is the CRC of one
  // byte value, worked out in eight shifts.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

void put_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}
void put_le16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put_le32(std::string& out, std::uint32_t v) {
  put_le16(out, v & 0xffff);
  put_le16(out, v >> 16);
}

void chunk(std::string& out, std::string_view type, std::string_view data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  std::string body(type);
  // The CRC covers type and data together, while the length written above counts the data alone.
  body += data;
  out += body;
  put_be32(out, crc32(body));
}

// The zlib stream of `raw` in stored (uncompressed) deflate blocks.
std::string zlib_stored(std::string_view raw) {
  std::string out("\x78\x01", 2);
  std::size_t pos = 0;
  // The loop body runs at least once, so empty input still gives one final block of length zero.
  do {
    // A stored block has a 16-bit length, so 70000 bytes become 65535 with flag 0 and then 4465
    // with flag 1.
    std::size_t len = std::min<std::size_t>(raw.size() - pos, 65535);
    bool last = pos + len == raw.size();
    out += static_cast<char>(last ? 1 : 0);
    put_le16(out, static_cast<std::uint32_t>(len));
    put_le16(out, static_cast<std::uint32_t>(~len & 0xffff));
    out.append(raw.substr(pos, len));
    pos += len;
  } while (pos < raw.size());
  std::uint32_t a = 1, b = 0;
  // Bytes must be read as unsigned here: a negative char would spoil the Adler-32 sums.
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put_be32(out, (b << 16) | a);
  return out;
}

}  // namespace

std::string make_png(unsigned width, unsigned height, std::uint32_t rgb, bool framed) {
  if (width == 0 || height == 0) throw std::invalid_argument("make_png: empty image");
  auto channel = [&](int shift, bool border) {
    unsigned v = (rgb >> shift) & 0xff;
    return static_cast<char>(border ? v / 2 : v);
  };
  std::string raw;
  raw.reserve(static_cast<std::size_t>(height) * (1 + width * 3));
  // A tenth-sized example: 64 by 32 gives 32 / 16 = 2 pixels, and 10 by 10 gives 0, raised to 1.
  // Unframed images get 0, which makes all four border tests below false.
  unsigned edge = framed ? std::max(1u, std::min(width, height) / 16) : 0;
  for (unsigned y = 0; y < height; ++y) {
    raw += '\0';  // no filter
    for (unsigned x = 0; x < width; ++x) {
      bool border = x < edge || y < edge || x >= width - edge || y >= height - edge;
      raw += channel(16, border);
      raw += channel(8, border);
      raw += channel(0, border);
    }
  }
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put_be32(header, width);
  put_be32(header, height);
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", zlib_stored(raw));
  chunk(png, "IEND", "");
  return png;
}

std::string make_ico(unsigned size, std::uint32_t rgb) {
  if (size == 0 || size > 256) throw std::invalid_argument("make_ico: size out of range");
  std::string png = make_png(size, size, rgb);
  std::string ico;
  put_le16(ico, 0);  // reserved
  put_le16(ico, 1);  // icon
  put_le16(ico, 1);  // one image
  // The size field is one byte, so 256 is stored as 0.
  ico += static_cast<char>(size == 256 ? 0 : size);
  ico += static_cast<char>(size == 256 ? 0 : size);
  ico += '\0';       // no palette
  ico += '\0';
  put_le16(ico, 1);  // planes
  put_le16(ico, 32);
  put_le32(ico, static_cast<std::uint32_t>(png.size()));
  // 6 bytes of header plus 16 of entry make 22.
  put_le32(ico, 22);  // the image follows the header and its one entry
  return ico + png;
}

}  // namespace test_support
