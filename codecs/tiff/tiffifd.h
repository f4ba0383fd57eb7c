#pragma once
// The directory layer of the TIFF reader: the 8-byte header, the IFD chain
// (walked once, with a visited set and a cap, so that a chain that loops ends)
// and the values of one IFD's entries, every one bounded by the stream.
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/common/bytereader.h"

// TIFF field types.
enum TTiffType : uint16_t {
  ttByte = 1, ttAscii = 2, ttShort = 3, ttLong = 4, ttRational = 5, ttSByte = 6, ttUndefined = 7,
  ttSShort = 8, ttSLong = 9, ttSRational = 10, ttFloat = 11, ttDouble = 12,
};

// Bytes of one value of a type; 0 for a type this reader does not know.
int TiffTypeSize(uint16_t type);

struct TTiffEntry {
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint32_t Count = 0;
  uint8_t Value[4] = {};  // the value or the offset, as stored
};

// Most IFDs a chain may have before the walk stops.
inline constexpr int32_t kMaxTiffIFDs = 65536;

// One TIFF in a stream: offsets count from the position the reader started at.
class TTiffFile {
public:
  // Reads the header at the stream's position; Ok() false for a byte order
  // other than "II"/"MM" or a version other than 42.
  explicit TTiffFile(TStream& stream);
  bool Ok() const { return ok_; }
  bool BigEndian() const { return reader_.Order() == TByteOrder::boBig; }
  int64_t Base() const { return base_; }
  // Bytes of the stream from the TIFF's start on.
  int64_t Size() const { return reader_.StreamSize() - base_; }
  TByteReader& Reader() { return reader_; }

  // Walks the chain from the header: returns the number of IFDs and, when IFD
  // number `wanted` is among them, its entries in `entries` (found = true).
  int32_t Walk(int32_t wanted, std::vector<TTiffEntry>& entries, bool& found);
  // The entries of the IFD at a TIFF offset (the EXIF IFD); false when it lies outside.
  bool ReadIFD(int64_t offset, std::vector<TTiffEntry>& entries, int64_t* next = nullptr);

  // Where the entry's data lies (TIFF offset) and its size, when the whole of it
  // lies inside the stream; false otherwise (or for an unknown type).
  bool DataOf(const TTiffEntry& e, int64_t& at, int64_t& bytes) const;
  // Integer values (BYTE, SHORT, LONG and the signed ones, taken as unsigned);
  // empty when the data lies outside the stream or the type is not an integer one.
  std::vector<uint32_t> Integers(const TTiffEntry& e, uint32_t maxCount = UINT32_MAX);
  // RATIONAL and SRATIONAL values (a zero denominator counts as 1); integers too.
  std::vector<double> Reals(const TTiffEntry& e, uint32_t maxCount = 64);
  // The entry's bytes as stored, up to maxBytes.
  std::vector<uint8_t> Bytes(const TTiffEntry& e, int64_t maxBytes);
  // An ASCII value up to its first zero; empty past 1,048,575 bytes.
  std::string String(const TTiffEntry& e);

private:
  // The next-IFD offset of the IFD at offset (0 when the IFD is cut off); false
  // when the IFD lies outside the stream.
  bool NextOf(int64_t offset, int64_t& next);
  uint32_t U32(const uint8_t* p) const { return BigEndian() ? GetBE32(p) : GetLE32(p); }
  uint16_t U16(const uint8_t* p) const { return BigEndian() ? GetBE16(p) : GetLE16(p); }

  TByteReader reader_;
  int64_t base_ = 0;
  int64_t first_ = 0;
  bool ok_ = false;
};

// The entries of one IFD, looked up by tag (the first of a repeated tag counts).
class TTiffDir {
public:
  TTiffDir(TTiffFile& file, std::vector<TTiffEntry> entries);
  const TTiffEntry* Find(uint16_t tag) const;
  bool Has(uint16_t tag) const { return Find(tag) != nullptr; }
  // The first integer value, or def when the tag is missing or empty.
  uint32_t UInt(uint16_t tag, uint32_t def) const;
  double Real(uint16_t tag, double def) const;
  std::vector<uint32_t> Integers(uint16_t tag, uint32_t maxCount = UINT32_MAX) const;
  std::vector<double> Reals(uint16_t tag, uint32_t maxCount = 64) const;
  std::string String(uint16_t tag) const;
  std::vector<uint8_t> Bytes(uint16_t tag, int64_t maxBytes) const;
  TTiffFile& File() const { return file_; }

private:
  TTiffFile& file_;
  std::vector<TTiffEntry> entries_;
};
