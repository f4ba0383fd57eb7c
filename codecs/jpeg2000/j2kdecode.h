#pragma once
// One decode of a JP2 file or code stream through OpenJPEG: header, the choice
// of resolution level, the size guard, the decode itself.
#include <cstdint>

#include "codecs/jpeg2000/j2kbridge.h"

class TStream;

// Sizes of the picture a header announces, at full size and at a level.
struct TJ2KGeometry {
  int64_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;  // the image area on the reference grid
  int MaxFactor = 0;                       // resolution levels that can be dropped
  int64_t Width(int factor) const;
  int64_t Height(int factor) const;
};

// Value of a / 2^b rounded up, for non-negative a.
inline int64_t J2KCeilDivPow2(int64_t a, int b) { return (a + (int64_t(1) << b) - 1) >> b; }

// Whether the dropped levels are chosen from a wanted size.
struct TJ2KDecodeRequest {
  bool JP2 = false;          // the JP2 box structure, else a raw code stream
  int64_t WantWidth = 0;     // > 0 with WantHeight: the smallest level giving at least this size
  int64_t WantHeight = 0;
  bool Smallest = false;     // the smallest level there is (parameter reads)
};

// Decodes from the stream's position. On success `image` holds the picture at
// `factor` levels below full size and `geometry` the header's sizes; on failure
// (refused by OpenJPEG, or over the size guard) returns false.
struct TJ2KDecoded {
  TJ2KImage Image;
  TJ2KGeometry Geometry;
  int Factor = 0;
  TJ2KMessages Messages;
};
bool J2KDecode(TStream& stream, const TJ2KDecodeRequest& request, TJ2KDecoded& out);
