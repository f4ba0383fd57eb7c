#pragma once
// ASCII85 coding of PostScript image data: each 4-byte group (big-endian) as
// five base-85 digits plus 33, four zero bytes as "z", a final group of n < 4
// bytes as its first n + 1 digits; a CR LF after a group once more than 74
// characters stand on the line; "~>" and CR LF at the end.
#include <cstddef>
#include <cstdint>
#include <string>

// Appends the block to out; returns the number of coded characters (line
// breaks and the "~>" marker not counted).
size_t ASCII85Encode(const uint8_t* data, size_t count, std::string& out);
