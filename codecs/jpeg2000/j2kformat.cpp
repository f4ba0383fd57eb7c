// The JP2 and J2K rows of the format table, and the content tests.
#include <iterator>
#include <string>

#include "codecs/common/bytes.h"
#include "codecs/jpeg2000/j2k.h"
#include "io/format.h"
#include "platform/stream.h"

namespace {

// Reads count bytes at the position into buffer, then restores the position.
bool PeekBytes(TStream& s, uint8_t* buffer, int64_t count) {
  // The position is restored whether or not the read succeeds, so a content test always leaves the
  // stream where the caller had it, even after a short read.
  const int64_t pos = s.Position();
  const bool ok = s.Read(buffer, count) == count;
  s.SetPosition(pos);
  return ok;
}

// The index follows the reader's model numbers (0 grey, 1 RGB, 2 YCbCr); any larger value gives an
// empty detail.
std::string J2KDetail(const TIOParamsVals& p) {
  static const char* const kNames[] = {" Gray level", " RGB", " YCbCr"};
  return p.J2KColorSpace < std::size(kNames) ? kNames[p.J2KColorSpace] : "";
}

// Both rows share this entry, because J2KReadStream tells a JP2 file from a raw code stream by
// content, not by row.
void ReadRow(TStream& s, TLXBitmap* b, TIOParamsVals& p, TIOProgress& pr, TIOReadCall& c) {
  J2KReadStream(s, b, p, pr, c.ParamsOnly);
}

}  // namespace

// Matches a first box whose 12-byte length field reads 12 and whose type and content words equal
// the fixed values, all big-endian.
bool IsJP2Stream(TStream& stream) {
  uint8_t b[12];
  return PeekBytes(stream, b, 12) && GetBE32(b) == 12 && GetBE32(b + 4) == 0x6A502020 &&
         GetBE32(b + 8) == 0x0D0A870A;
}

// Matches two fixed big-endian 16-bit markers at the very start of the stream.
bool IsJ2KStream(TStream& stream) {
  uint8_t b[4];
  return PeekBytes(stream, b, 4) && GetBE16(b) == 0xFF4F && GetBE16(b + 2) == 0xFF51;
}

const TIOFormat& JP2Format() {
  // Built once on first call; the returned reference stays valid for the program's life.
  static const TIOFormat row{
      .FileType = ioJP2,
      .DisplayName = "JPEG2000",
      .RegistryExtensions = "JP2",
      .DialogPages = ppJ2000,
      .Readable = true,
      .Writable = true,
      .Extensions = "jp2",
      .Routes = iorLoad | iorSave,
      .Read = ReadRow,
      .Write = [](TStream& s, TLXBitmap* b, TIOParamsVals& p, TIOProgress& pr, TIOWriteCall&) {
        J2KWriteStream(s, b, p, pr, j2kJP2);
      },
      .Content = {150, -1, IsJP2Stream},
      .ViewDpiFile = true,
      .ViewDpiStream = true,
      .RGBOrMono = true,
      .Detail = J2KDetail,
  };
  return row;
}

const TIOFormat& J2KFormat() {
  static const TIOFormat row{
      .FileType = ioJ2K,
      .DisplayName = "JPEG2000 Code Stream",
      .RegistryExtensions = "J2K;JPC;J2C",
      .DialogPages = ppJ2000,
      .Readable = true,
      .Writable = true,
      .Extensions = "j2k;jpc;j2c",
      .Routes = iorLoad | iorSave,
      .Read = ReadRow,
      .Write = [](TStream& s, TLXBitmap* b, TIOParamsVals& p, TIOProgress& pr, TIOWriteCall&) {
        // The writer differs from the JP2 row only in the container passed.
        J2KWriteStream(s, b, p, pr, j2kCodeStream);
      },
      .Content = {160, -1, IsJ2KStream},
      .ViewDpiFile = true,
      .ViewDpiStream = true,
      .RGBOrMono = true,
      .Detail = J2KDetail,
  };
  return row;
}
