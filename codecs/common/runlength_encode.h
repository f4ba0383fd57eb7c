#pragma once
// Run-length coding in the PackBits layout that PostScript's RunLengthDecode
// and PDF's RunLengthDecode filter read: a length byte 0..127 followed by that
// many + 1 literal bytes, or 257 - n (129..255) followed by one byte repeated n
// times; the byte 128 ends the data.
#include <cstddef>
#include <cstdint>
#include <vector>

// Appends the coding of count bytes to out, without the end marker. A literal
// stretch runs while each byte differs from the one before it (at most 128
// bytes), so it ends with the first byte of a following pair of equal bytes.
void RunLengthEncode(const uint8_t* data, size_t count, std::vector<uint8_t>& out);

// The most bytes RunLengthEncode appends for count input bytes: a literal
// stretch holds at least two bytes unless the data ends, so 3 bytes per 2.
inline size_t RunLengthEncodeBound(size_t count) { return count + count / 2 + 2; }

inline constexpr uint8_t kRunLengthEnd = 128;
