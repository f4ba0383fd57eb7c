// Run-length coding as PostScript's and PDF's RunLengthDecode read it.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codecs/common/runlength_encode.h"

namespace {

// The decoder of the filter, written from its description.
std::vector<uint8_t> Decode(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out;
  size_t i = 0;
  // A length byte n of 0 to 127 copies the next n + 1 bytes, 129 to 255 repeats one byte 257 - n
  // times, and 128 or the end of the input stops the loop.
  while (i < in.size() && in[i] != 128) {
    const int n = in[i++];
    if (n < 128) {
      out.insert(out.end(), in.begin() + std::ptrdiff_t(i), in.begin() + std::ptrdiff_t(i) + n + 1);
      i += size_t(n) + 1;
    } else {
      out.insert(out.end(), size_t(257 - n), in[i++]);
    }
  }
  return out;
}

}  // namespace

TEST(RunLengthEncode, Layout) {
  struct TCase {
    std::vector<uint8_t> in, out;
  };
  const TCase cases[] = {
      {{1, 2, 3, 3, 3}, {2, 1, 2, 3, 255, 3}},  // the literal takes the first 3
      {{7}, {0, 7}},
      {{}, {}},
      {{5, 5}, {255, 5}},
      {{1, 2}, {1, 1, 2}},
      {std::vector<uint8_t>(130, 9), {129, 9, 255, 9}},  // runs stop at 128
  };
  // In the last case, 130 nines become 129, 9 (257 - 129 = 128 copies) and then 255, 9 (2 copies).
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    RunLengthEncode(c.in.data(), c.in.size(), out);
    EXPECT_EQ(out, c.out);
  }
}

TEST(RunLengthEncode, RoundTripsWithinItsBound) {
  // The fixed seed makes every run test the same inputs.
  std::mt19937 rng(5);
  // The lengths sit around 128, the most that one record holds. An alphabet of 2 gives many runs
  // and one of 256 gives mostly literals.
  for (int len : {1, 127, 128, 129, 300, 1000}) {
    for (int alphabet : {2, 256}) {
      std::vector<uint8_t> in(size_t(len), 0);
      for (auto& b : in) b = uint8_t(rng() % unsigned(alphabet));
      std::vector<uint8_t> out;
      RunLengthEncode(in.data(), in.size(), out);
      // The bound is checked before the end byte is appended, so it covers only what the encoder
      // writes.
      EXPECT_LE(out.size(), RunLengthEncodeBound(in.size()));
      out.push_back(kRunLengthEnd);
      EXPECT_EQ(Decode(out), in) << len << " " << alphabet;
    }
  }
}
