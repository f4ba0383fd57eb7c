/*
 * Each 4-byte group becomes base-85 digits, most significant first. The column count places a CR
 * LF after any group that ends past column 74.
 */
#include "codecs/pdf/ascii85.h"

size_t ASCII85Encode(const uint8_t* data, size_t count, std::string& out) {
  out.reserve(out.size() + count * 5 / 4 + count / 30 + 8);
  size_t coded = 0;
  int column = 0;
  for (size_t i = 0; i < count; i += 4) {
    const size_t n = count - i < 4 ? count - i : 4;
    uint32_t v = 0;
    // A short final group is padded on the right with zero bytes, so 3 bytes fill the top 24 bits
    // of v.
    for (size_t k = 0; k < 4; ++k) v = (v << 8) | (k < n ? data[i + k] : 0u);
    if (v == 0 && n == 4) {
      out += 'z';
      ++coded;
      ++column;
    } else {
      char digits[5];
      for (int k = 4; k >= 0; --k) {
        digits[k] = char(v % 85 + 33);
        v /= 85;
      }
      out.append(digits, n + 1);
      coded += n + 1;
      column += int(n + 1);
    }
    if (column > 74) {
      out += "\r\n";
      column = 0;
    }
  }
  out += "~>\r\n";
  return coded;
}
