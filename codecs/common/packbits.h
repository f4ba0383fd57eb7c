#pragma once
// PackBits run-length decoding (TIFF Compression 32773, also in PostScript and
// Macintosh pictures): a control byte n; 0..127 copies the next n + 1 bytes,
// -127..-1 repeats the next byte 1 - n times, -128 is a no-op.
#include <cstdint>

// Decodes from one buffer a piece of output at a time. A run that crosses the
// end of one piece carries on into the next, so a strip decoded row by row gives
// the same bytes as decoded whole; the decoder never writes past a piece.
class TPackBitsDecoder {
public:
  TPackBitsDecoder(const uint8_t* data, int64_t size) : p_(data), end_(data + size) {}
  // Fills out[0, count); returns the bytes written, less than count when the
  // data ran out (the rest of out is left as it was).
  int64_t Decode(uint8_t* out, int64_t count);

private:
  const uint8_t* p_;
  const uint8_t* end_;
  int64_t literal_ = 0;  // bytes of a literal run still to copy
  int64_t repeat_ = 0;   // bytes of a repeat run still to write
  uint8_t value_ = 0;
};
