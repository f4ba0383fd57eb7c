#pragma once
// JPEG 2000 reading and writing (JP2 files and raw code streams) through OpenJPEG.
#include <cstdint>

class TStream;
class TLXBitmap;
class TIOParamsVals;
struct TIOProgress;

// What J2KWriteStream produces: a JP2 file (signature and header boxes around
// the code stream) or the bare code stream of a ".j2k"/".j2c" file.
enum TJ2KFileFormat : int { j2kJP2 = 0, j2kCodeStream = 1 };

// Decodes the JP2 file or code stream at the stream's position (told apart by
// their signatures) into lx24RGB, or lx1g for 1-bit grey. Grey, RGB and YCbCr
// pictures of 1 to 16 bits per component, signed or not, subsampled or not.
// With params.J2KScale 0 and a positive params.Width and Height, decodes the
// smallest resolution level that still gives at least that size (params then
// hold that size; J2KOriginalWidth/Height the full one). Failures set AbortFlag
// and leave the bitmap untouched.
void J2KReadStream(TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params, TIOProgress& progress,
                   bool paramsOnly);

// Encodes an lx24RGB or lx1g bitmap as grey (J2KColorSpace 0) or RGB (1, 2) at
// BitsPerSample (1..16) bits per sample, with J2KRate and J2KProgression.
// Refused settings, an empty bitmap, an encoder failure or a short write set
// AbortFlag.
void J2KWriteStream(TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params, TIOProgress& progress,
                    TJ2KFileFormat format);

// The JPEG 2000 signature box: 12, "jP  ", 0D 0A 87 0A. The position is restored.
bool IsJP2Stream(TStream& stream);
// A code stream's SOC and SIZ markers: FF 4F FF 51. The position is restored.
bool IsJ2KStream(TStream& stream);
