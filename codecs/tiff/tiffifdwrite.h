#pragma once
// The IFD side of the TIFF writer: entries collected while the image data goes
// out (values longer than 4 bytes are written at once, on an even position) and
// written at the end sorted by tag. Little-endian only. Offsets are counted
// from a base position (where the TIFF starts in the stream); one that would
// not fit 32 bits fails the write instead of wrapping.
#include <cstdint>
#include <string>
#include <vector>

class TStream;
struct TIOProgress;

// A TIFF offset for a stream position, or false past 4 GiB.
bool TiffOffset(int64_t position, int64_t base, uint32_t& offset);

// Writes through the checked write; false (and AbortFlag) when the stream takes fewer bytes.
bool TiffPut(TStream& stream, TIOProgress& progress, const void* data, int64_t count);
// Pads with one zero byte when the stream stands on an odd offset.
bool TiffPadEven(TStream& stream, TIOProgress& progress, int64_t base);

class TTiffIFDWriter {
public:
  TTiffIFDWriter(TStream& stream, TIOProgress& progress, int64_t base)
      : stream_(stream), progress_(progress), base_(base) {}

  void Short(uint16_t tag, uint16_t value) { Shorts(tag, {value}); }
  void Long(uint16_t tag, uint32_t value) { Longs(tag, {value}); }
  void Shorts(uint16_t tag, const std::vector<uint16_t>& values);
  void Longs(uint16_t tag, const std::vector<uint32_t>& values);
  // Pairs of (numerator, denominator).
  void Rationals(uint16_t tag, const std::vector<uint32_t>& pairs);
  void Ascii(uint16_t tag, const std::string& text);
  // BYTE, UNDEFINED or any type whose bytes are already little-endian.
  void Raw(uint16_t tag, uint16_t type, uint32_t count, const std::vector<uint8_t>& bytes);

  // Pads to an even offset and writes the entry count, the entries sorted by
  // tag and the next-IFD offset; at receives the IFD's offset. False after any
  // failed write (AbortFlag set) or an offset past 4 GiB.
  bool Write(uint32_t next, uint32_t& at);
  bool Failed() const { return failed_; }
  // Marks the write as failed (an offset past 4 GiB found by the caller).
  void Fail();
  bool Empty() const { return entries_.empty(); }

private:
  struct TEntry {
    uint16_t Tag, Type;
    uint32_t Count;
    uint8_t Value[4];
  };
  void Add(uint16_t tag, uint16_t type, uint32_t count, const uint8_t* data, size_t bytes);

  TStream& stream_;
  TIOProgress& progress_;
  int64_t base_;
  bool failed_ = false;
  std::vector<TEntry> entries_;
};
