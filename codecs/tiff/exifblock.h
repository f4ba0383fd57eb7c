#pragma once
// The EXIF block of JPEG files (the payload of application segment 1): "Exif",
// two zero bytes, then a little TIFF whose IFD 0 holds the descriptive tags and
// points at the EXIF IFD. Read and written through the TIFF reader and writer.
#include <cstdint>
#include <vector>

class TIOParamsVals;

// Fills the EXIF fields, EXIFPresent and EXIFThumbnail of params from a
// payload of length bytes; false (nothing changed) when it is no EXIF block.
// A damaged TIFF inside still gives true, with what the reader made of it;
// when it gives no resolution the record keeps its own.
bool LoadEXIFFromBlock(const uint8_t* data, int64_t length, TIOParamsVals& params);

// The EXIF block of the record's EXIF fields.
std::vector<uint8_t> SaveEXIFToBlock(TIOParamsVals& params);

// Copies the EXIF fields (not EXIFPresent nor the thumbnail); the description
// comes from the source's TIFFImageDescription, and orientation and resolution
// go through their setters so that TIFFOrientation, DpiX and DpiY follow.
void CopyEXIFFields(const TIOParamsVals& source, TIOParamsVals& target);
