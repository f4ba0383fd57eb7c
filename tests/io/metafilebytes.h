#pragma once
// Small EMF and WMF files built byte by byte for the metafile tests.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/bytes.h"

struct TEmfRecord {
  uint32_t Type = 0;
  std::vector<uint32_t> Params;
};

inline void AppendLE32(std::vector<uint8_t>& v, uint32_t x) {
  uint8_t b[4];
  PutLE32(b, x);
  v.insert(v.end(), b, b + 4);
}

inline void AppendLE16(std::vector<uint8_t>& v, uint32_t x) {
  uint8_t b[2];
  PutLE16(b, x);
  v.insert(v.end(), b, b + 2);
}

// An EMF of a 96 dpi reference device whose frame is frameRight hundredths of a
// millimetre square (2540: one inch, 96 pixels), with the records and an EOF.
inline std::vector<uint8_t> TestEmf(const std::vector<TEmfRecord>& records, int32_t frameRight = 2540,
                                    int32_t boundsRight = 95, uint32_t headerSize = 108) {
  std::vector<uint8_t> v;
  const uint32_t header[27] = {1, headerSize, 0, 0, uint32_t(boundsRight), uint32_t(boundsRight),
                               0, 0, uint32_t(frameRight), uint32_t(frameRight), 0x464D4520, 0x10000,
                               0, 0, 4, 0, 0, 0, 960, 960, 254, 254, 0, 0, 0, 254000, 254000};
  for (uint32_t x : header) AppendLE32(v, x);
  for (const TEmfRecord& r : records) {
    AppendLE32(v, r.Type);
    AppendLE32(v, uint32_t(8 + 4 * r.Params.size()));
    for (uint32_t x : r.Params) AppendLE32(v, x);
  }
  for (uint32_t x : {14u, 20u, 0u, 16u, 20u}) AppendLE32(v, x);  // EOF
  PutLE32(v.data() + 48, uint32_t(v.size()));
  PutLE32(v.data() + 52, uint32_t(records.size() + 2));
  return v;
}

// A red brush, no pen, and the square (10, 10)-(50, 50).
inline std::vector<TEmfRecord> RedSquareRecords() {
  return {
      {39, {1, 0, 0x0000FF, 0}},  // CREATEBRUSHINDIRECT 1: solid red
      {37, {1}},                  // SELECTOBJECT 1
      {37, {0x80000008u}},        // SELECTOBJECT NULL_PEN
      {43, {10, 10, 50, 50}},     // RECTANGLE
  };
}

// A WMF of a 100 x 100 window (with the placeable header: 100 units at 96 per
// inch) holding a blue rectangle (10, 10)-(60, 60) and a diagonal line.
inline std::vector<uint8_t> TestWmf(bool placeable) {
  std::vector<uint8_t> v;
  if (placeable) {
    AppendLE32(v, 0x9AC6CDD7u);
    for (uint32_t x : {0u, 0u, 0u, 100u, 100u, 96u}) AppendLE16(v, x);
    AppendLE32(v, 0);
    AppendLE16(v, 0);  // checksum
  }
  const size_t start = v.size();
  for (uint32_t x : {1u, 9u, 0x300u, 0u, 0u, 2u, 7u, 0u, 0u}) AppendLE16(v, x);  // largest record: 7 words
  auto record = [&](uint32_t function, std::vector<uint32_t> words) {
    AppendLE32(v, uint32_t(3 + words.size()));
    AppendLE16(v, function);
    for (uint32_t w : words) AppendLE16(v, w);
  };
  record(0x020B, {0, 0});                // SETWINDOWORG
  record(0x020C, {100, 100});            // SETWINDOWEXT
  record(0x02FC, {0, 0, 0x00FF, 0});     // CREATEBRUSHINDIRECT: solid blue (0x00FF0000)
  record(0x012D, {0});                   // SELECTOBJECT 0
  record(0x041B, {60, 60, 10, 10});      // RECTANGLE bottom, right, top, left
  record(0x0214, {0, 0});                // MOVETO
  record(0x0213, {100, 100});            // LINETO: the drawing spans the window
  record(0, {});                         // EOF
  PutLE32(v.data() + start + 6, uint32_t((v.size() - start) / 2));
  return v;
}
