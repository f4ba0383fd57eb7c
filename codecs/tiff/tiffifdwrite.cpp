// The IFD side of the TIFF writer.
#include "codecs/tiff/tiffifdwrite.h"

#include <algorithm>
#include <cstring>

#include "codecs/common/bytes.h"
#include "codecs/tiff/tiffifd.h"
#include "io/progress.h"
#include "platform/stream.h"

// The offset must lie between 0 and UINT32_MAX bytes past base; otherwise offset is left
// untouched.
bool TiffOffset(int64_t position, int64_t base, uint32_t& offset) {
  const int64_t d = position - base;
  if (d < 0 || d > int64_t(UINT32_MAX)) return false;
  offset = uint32_t(d);
  return true;
}

// A count of zero or less succeeds without writing.
bool TiffPut(TStream& stream, TIOProgress& progress, const void* data, int64_t count) {
  return count <= 0 || SafeStreamWrite(stream, progress, data, count);
}

bool TiffPadEven(TStream& stream, TIOProgress& progress, int64_t base) {
  // Parity is measured from base, not from the start of the stream.
  if (((stream.Position() - base) & 1) == 0) return true;
  const uint8_t zero = 0;
  return TiffPut(stream, progress, &zero, 1);
}

void TTiffIFDWriter::Fail() {
  failed_ = true;
  progress_.Abort();
}

void TTiffIFDWriter::Add(uint16_t tag, uint16_t type, uint32_t count, const uint8_t* data, size_t bytes) {
  TEntry e{tag, type, count, {}};
  // Values of up to 4 bytes sit left-justified in the entry, with the remaining bytes zero.
  if (bytes <= 4) {
    if (bytes) std::memcpy(e.Value, data, bytes);
  } else {
    uint32_t at = 0;
    // The start and end offsets must both fit 32 bits. The third call sets at back to the start,
    // because the end check overwrote it. On any failure the entry is dropped.
    if (!TiffPadEven(stream_, progress_, base_) || !TiffOffset(stream_.Position(), base_, at) ||
        !TiffOffset(stream_.Position() + int64_t(bytes), base_, at) ||
        !TiffOffset(stream_.Position(), base_, at) || !TiffPut(stream_, progress_, data, int64_t(bytes))) {
      Fail();
      return;
    }
    PutLE32(e.Value, at);
  }
  entries_.push_back(e);
}

void TTiffIFDWriter::Shorts(uint16_t tag, const std::vector<uint16_t>& values) {
  std::vector<uint8_t> b(values.size() * 2);
  for (size_t i = 0; i < values.size(); ++i) PutLE16(&b[i * 2], values[i]);
  Add(tag, ttShort, uint32_t(values.size()), b.data(), b.size());
}

void TTiffIFDWriter::Longs(uint16_t tag, const std::vector<uint32_t>& values) {
  std::vector<uint8_t> b(values.size() * 4);
  for (size_t i = 0; i < values.size(); ++i) PutLE32(&b[i * 4], values[i]);
  Add(tag, ttLong, uint32_t(values.size()), b.data(), b.size());
}

void TTiffIFDWriter::Rationals(uint16_t tag, const std::vector<uint32_t>& pairs) {
  std::vector<uint8_t> b(pairs.size() * 4);
  for (size_t i = 0; i < pairs.size(); ++i) PutLE32(&b[i * 4], pairs[i]);
  // Count is the number of pairs, for example 6 numbers make 3 rationals.
  Add(tag, ttRational, uint32_t(pairs.size() / 2), b.data(), b.size());
}

void TTiffIFDWriter::Ascii(uint16_t tag, const std::string& text) {
  // Up to the first zero, then the terminating zero the type requires.
  std::vector<uint8_t> b(text.begin(), std::find(text.begin(), text.end(), '\0'));
  b.push_back(0);
  // Empty text still writes one zero byte, with count 1.
  Add(tag, ttAscii, uint32_t(b.size()), b.data(), b.size());
}

void TTiffIFDWriter::Raw(uint16_t tag, uint16_t type, uint32_t count, const std::vector<uint8_t>& bytes) {
  Add(tag, type, count, bytes.data(), bytes.size());
}

bool TTiffIFDWriter::Write(uint32_t next, uint32_t& at) {
  if (failed_ || !TiffPadEven(stream_, progress_, base_)) return false;
  // stable_sort keeps repeated tags in the order they were added.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const TEntry& a, const TEntry& b) { return a.Tag < b.Tag; });
  std::vector<uint8_t> b(2 + entries_.size() * 12 + 4);
  // Layout: 2-byte count, 12 bytes per entry, 4-byte link.
  PutLE16(b.data(), uint32_t(entries_.size()));
  uint8_t* p = b.data() + 2;
  for (const TEntry& e : entries_) {
    PutLE16(p, e.Tag);
    PutLE16(p + 2, e.Type);
    PutLE32(p + 4, e.Count);
    std::memcpy(p + 8, e.Value, 4);
    p += 12;
  }
  PutLE32(p, next);
  uint32_t end = 0;
  // at is the offset after padding, where the directory starts, and the directory's end must also
  // fit 32 bits.
  if (!TiffOffset(stream_.Position(), base_, at) ||
      !TiffOffset(stream_.Position() + int64_t(b.size()), base_, end)) {
    Fail();
    return false;
  }
  if (!TiffPut(stream_, progress_, b.data(), int64_t(b.size()))) {
    // Only failed_ is set here; Fail() and its Abort() call are not used on this path.
    failed_ = true;
    return false;
  }
  return true;
}
