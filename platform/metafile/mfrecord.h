#pragma once
// What the EMF and WMF players share: a bounded view of one record, text
// decoding, and the two players' entry points.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/metafile/mfdib.h"

namespace mf {

class TMfDraw;

// One record's bytes. Reads outside the record give 0: a field a damaged
// record lacks is never read from the next one.
struct TRecordView {
  const uint8_t* P = nullptr;
  size_t N = 0;

  bool Has(uint64_t off, uint64_t len) const { return off <= N && len <= N - off; }
  uint32_t U32(size_t off) const { return Has(off, 4) ? GetLE32(P + off) : 0; }
  int32_t I32(size_t off) const { return int32_t(U32(off)); }
  uint16_t U16(size_t off) const { return Has(off, 2) ? GetLE16(P + off) : 0; }
  int16_t I16(size_t off) const { return int16_t(U16(off)); }
  uint8_t U8(size_t off) const { return Has(off, 1) ? P[off] : 0; }
  float F32(size_t off) const {
    const uint32_t v = U32(off);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
};

// Single-byte text in the font's character set (204: Cyrillic, else Western).
std::u32string DecodeAnsi(const uint8_t* text, size_t count, int charset);
// Little-endian UTF-16 up to count units or a NUL.
std::u32string DecodeUtf16(const uint8_t* text, size_t count);
std::string ToUtf8(const std::u32string& text);

// Plays the records of an EMF (data starts at its header record).
void PlayEmf(const uint8_t* data, size_t size, TMfDraw& draw, const TImageDecoder& decoder);
// Plays the records of a WMF; records start at recordsAt (after the headers).
void PlayWmf(const uint8_t* data, size_t size, size_t recordsAt, int objectCount, TMfDraw& draw,
             const TImageDecoder& decoder);

// A packed DIB (header, colour table, pixels) decoded; nullptr when it cannot be.
cairo_surface_t* DecodePackedDib(const uint8_t* dib, size_t size, const TImageDecoder& decoder);

}  // namespace mf
