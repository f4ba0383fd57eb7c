/*
 * Encodes greedily from each position: two or more equal bytes become a repeat pair, otherwise a
 * literal stretch is written, each capped at 128 bytes.
 */
#include "codecs/common/runlength_encode.h"

#include <algorithm>

void RunLengthEncode(const uint8_t* data, size_t count, std::vector<uint8_t>& out) {
  out.reserve(out.size() + RunLengthEncodeBound(count));
  size_t i = 0;
  while (i < count) {
    const size_t limit = std::min<size_t>(128, count - i);
    size_t run = 1;
    while (run < limit && data[i + run] == data[i]) ++run;
    if (run >= 2) {
      // For example, run = 128 gives byte 129 and run = 2 gives 255.
      out.push_back(uint8_t(257 - run));
      out.push_back(data[i]);
      i += run;
      continue;
    }
    size_t lit = 1;
    while (lit < limit && data[i + lit] != data[i + lit - 1]) ++lit;
    out.push_back(uint8_t(lit - 1));
    out.insert(out.end(), data + i, data + i + lit);
    i += lit;
  }
}
