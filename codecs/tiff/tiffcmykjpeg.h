#pragma once
// CMYK JPEG strips and tiles of TIFF files: libjpeg straight, because TIFF's
// CMYK is stored as it is (ink 255 is full) where JPEG files from image
// editors store it inverted (an Adobe marker says so).
#include <cstdint>
#include <vector>

class TLXBitmap;

// Decodes a CMYK piece of at most maxWidth x maxHeight into an lx24RGB bitmap;
// false when the data is no 4-component JPEG of that size or cannot be decoded.
bool TiffDecodeCMYKJPEG(const uint8_t* data, int64_t size, const std::vector<uint8_t>& tables, int64_t maxWidth,
                        int64_t maxHeight, TLXBitmap& piece);
