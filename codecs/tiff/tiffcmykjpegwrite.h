#pragma once
// CMYK JPEG strips as libtiff writes them: plain CMYK samples (255 = full
// ink), no Adobe marker and no colour transform.
#include <cstdint>
#include <functional>
#include <vector>

// Encodes width x height pixels whose rows (4 bytes a pixel) `row(y)` gives,
// at quality 1..100, into out; false on a library error.
bool TiffEncodeCMYKJPEG(int width, int height, int quality, const std::function<const uint8_t*(int)>& row,
                        std::vector<uint8_t>& out);
