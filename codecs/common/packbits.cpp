/*
 * Decodes PackBits data one caller-sized piece at a time; an unfinished literal or repeat run
 * stays in the decoder's fields, and the next Decode call resumes it.
 */
#include "codecs/common/packbits.h"

#include <algorithm>
#include <cstring>

int64_t TPackBitsDecoder::Decode(uint8_t* out, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    if (repeat_ > 0) {
      const int64_t n = std::min(repeat_, count - done);
      std::memset(out + done, value_, size_t(n));
      done += n;
      repeat_ -= n;
      continue;
    }
    if (literal_ > 0) {
      // Also clamped to the input left, so a cut-short literal stops at the data's end.
      const int64_t n = std::min({literal_, count - done, int64_t(end_ - p_)});
      if (n == 0) break;
      std::memcpy(out + done, p_, size_t(n));
      p_ += n;
      done += n;
      literal_ -= n;
      continue;
    }
    if (p_ >= end_) break;
    const int8_t c = int8_t(*p_++);
    if (c >= 0) {
      literal_ = int64_t(c) + 1;
    } else if (c != -128) {
      if (p_ >= end_) break;
      value_ = *p_++;
      // For example, c = -3 gives 1 + 3 = 4 copies.
      repeat_ = 1 - int64_t(c);
    }
  }
  return done;
}
