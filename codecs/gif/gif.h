#pragma once
// GIF files: one image read (with the whole file walked for the image count and
// the comments), frames composed on the logical screen for animations, and a
// single-image writer. The LZW data goes through the record's hooks
// (GIFDecompressor, GIFCompressor), or the process-wide defaults when empty.
#include <cstdint>
#include <memory>
#include <string>

class TStream;
class TLXBitmap;
class TLXMask;
class TIOParamsVals;
struct TIOProgress;

// Reads image GIFImageIndex (from 0) of the GIF at the stream's position into
// bitmap at the image's own size: lx1g for an exact black, white table, lx8p
// with NativePixelFormat, else lx24RGB. A transparent colour comes back in mask
// (8 bits, 0 at transparent pixels, created when empty). Every image and
// comment of the file is walked: imageCount and GIFImageCount get the number of
// images, GIFComments every non-empty comment. Bad data, or an index past the
// last image, sets AbortFlag and leaves the bitmap untouched.
void GIFReadStream(TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params, TIOProgress& progress,
                   bool paramsOnly, std::unique_ptr<TLXMask>& mask, int32_t& imageCount);

// The controller's GIF load: a single image as GIFReadStream reads it; image w
// = GIFImageIndex of an animation as the screen shows it after frames 0..w have
// played (disposal to background and to the previous picture honoured), at the
// logical screen's size, with its transparency in mask. Progress is reported
// per frame. Returns the number of images; background gets the colour the
// controller takes as its Background.
int32_t GIFLoadFrames(TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params, TIOProgress& progress,
                      std::unique_ptr<TLXMask>& mask, int32_t& background);

// Writes bitmap as a single-image GIF of BitsPerSample (1..8) bits; an alpha
// channel becomes one transparent table entry.
void GIFWriteStream(TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params, TIOProgress& progress);
// Creates (or empties) the file and writes it with GIFWriteStream.
void GIFWriteFile(const std::string& fileName, TLXBitmap* bitmap, TIOParamsVals& params, TIOProgress& progress);

// The number of image descriptors of a GIF file; 0 when it does not start with
// "GIF" or cannot be read.
int32_t GIFCountImages(const std::string& fileName);
// The same for the GIF at the stream's position (position restored).
int32_t GIFCountImages(TStream& stream);
