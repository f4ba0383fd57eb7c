/*
 * Converts single-byte and UTF-16 metafile text to UTF-32, and UTF-32 to UTF-8, and splits a
 * packed DIB into its header-plus-colour-table part and its pixel part for DecodeDib. The text
 * helpers are chained: a decoder's output goes to ToUtf8, which cuts at the first NUL.
 */
#include "platform/metafile/mfrecord.h"

#include <algorithm>

namespace mf {

// Stops at count or at the first zero byte. Bytes below 0x80 pass through unchanged. Only charset
// 204 takes the Cyrillic branch; every other value takes the Western one.
std::u32string DecodeAnsi(const uint8_t* text, size_t count, int charset) {
  // Windows-1252's 0x80..0x9F; the rest of the upper half is Latin-1.
  static const char16_t kWestern[32] = {
      0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
  std::u32string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t c = text[i];
    if (c == 0) break;
    if (c < 0x80) {
      out += char32_t(c);
    } else if (charset == 204) {  // Windows-1251
      // Bytes 0xC0..0xFF map linearly from U+0410, so 0xC1 becomes U+0411; other bytes below 0xA0
      // become U+FFFD, and the rest of 0xA0..0xBF keep their value.
      if (c >= 0xC0)
        out += char32_t(0x0410 + (c - 0xC0));
      else if (c == 0xA8)
        out += char32_t(0x0401);
      else if (c == 0xB8)
        out += char32_t(0x0451);
      else
        out += char32_t(c < 0xA0 ? 0xFFFD : c);
    } else {
      out += c < 0xA0 ? char32_t(kWestern[c - 0x80]) : char32_t(c);
    }
  }
  return out;
}

std::u32string DecodeUtf16(const uint8_t* text, size_t count) {
  std::u32string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    char32_t c = GetLE16(text + 2 * i);
    // Reads 2 * count bytes and keeps NULs. A high unit followed by a low one is joined: D83D,
    // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An unpaired unit is kept as it is.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count) {
      const char32_t low = GetLE16(text + 2 * i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    out += c;
  }
  return out;
}

std::string ToUtf8(const std::u32string& text) {
  std::string s;
  for (char32_t c : text) {
    if (c == 0) break;
    if (c < 0x80) {
      s += char(c);
    } else if (c < 0x800) {
      s += char(0xC0 | c >> 6);
      s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += char(0xE0 | c >> 12);
      s += char(0x80 | (c >> 6 & 0x3F));
      s += char(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
      s += char(0xF0 | c >> 18);
      s += char(0x80 | (c >> 12 & 0x3F));
      s += char(0x80 | (c >> 6 & 0x3F));
      s += char(0x80 | (c & 0x3F));
    }
  }
  return s;
}

cairo_surface_t* DecodePackedDib(const uint8_t* dib, size_t size, const TImageDecoder& decoder) {
  if (!dib || size < 12) return nullptr;
  const uint64_t headerSize = GetLE32(dib);
  uint64_t table = 0;
  // A 12-byte core header has its bit count at offset 10 and three-byte colour entries; above 8
  // bits it has no table.
  if (headerSize == 12) {
    const int bits = GetLE16(dib + 10);
    if (bits <= 8) table = (uint64_t(1) << bits) * 3;
  } else {
    if (headerSize < 40 || headerSize > size) return nullptr;
    const int bits = GetLE16(dib + 14);
    const uint32_t compression = GetLE32(dib + 16);
    uint64_t colours = GetLE32(dib + 32);
    if (bits <= 8 && (colours == 0 || colours > (uint64_t(1) << bits))) colours = uint64_t(1) << bits;
    if (bits > 8 && bits != 0) colours = std::min<uint64_t>(colours, 256);  // an optional optimisation table
    table = colours * 4;
    if (headerSize == 40 && compression == 3) table += 12;
    if (headerSize == 40 && compression == 6) table += 16;
  }
  // A 40-byte header of 8 bits with colour count 0 gets 256 four-byte entries, so the pixels start
  // at 40 + 1024 = 1064; a start past size fails.
  const uint64_t bitsAt = headerSize + table;
  if (bitsAt > size) return nullptr;
  return DecodeDib(dib, size_t(bitsAt), dib + bitsAt, size - size_t(bitsAt), false, decoder);
}

}  // namespace mf
