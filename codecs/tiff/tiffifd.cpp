/*
 * Reads a TIFF's header and directories from a stream and returns entry values, checking every
 * offset and length against the stream size. TTiffFile owns the one byte reader. Every call moves
 * its shared position, so each method seeks before it reads. Walk follows the IFD chain: it reads
 * in full only the directory it wants and reads just the link of the others. ReadIFD loads any
 * single directory, such as the EXIF one. Values are decoded lazily from the raw entries through
 * DataOf, Bytes, Integers, Reals and String, and TTiffDir adds tag lookup over one directory's
 * entries, passing each read to its file.
 */
#include "codecs/tiff/tiffifd.h"

#include <algorithm>
#include <unordered_set>

#include "platform/stream.h"

// Returning 0 for an unknown type makes DataOf reject the entry, so no value of an unknown type is
// ever read.
int TiffTypeSize(uint16_t type) {
  switch (type) {
    case ttByte: case ttAscii: case ttSByte: case ttUndefined: return 1;
    case ttShort: case ttSShort: return 2;
    case ttLong: case ttSLong: case ttFloat: return 4;
    case ttRational: case ttSRational: case ttDouble: return 8;
    default: return 0;
  }
}

TTiffFile::TTiffFile(TStream& stream) : reader_(stream) {
  // Every TIFF offset counts from this position, so a TIFF that starts partway into a stream still
  // resolves correctly.
  base_ = reader_.Position();
  const uint8_t b0 = reader_.U8(), b1 = reader_.U8();
  // Any other first two bytes leave ok_ false and the byte order unset, and nothing more is read.
  if (b0 == 'I' && b1 == 'I')
    reader_.SetOrder(TByteOrder::boLittle);
  else if (b0 == 'M' && b1 == 'M')
    reader_.SetOrder(TByteOrder::boBig);
  else
    return;
  const uint16_t version = reader_.U16();
  first_ = reader_.U32();
  // first_ is not range-checked here; Walk's ReadIFD or NextOf rejects it if it lies outside the
  // stream.
  ok_ = !reader_.Truncated() && version == 42;
}

bool TTiffFile::ReadIFD(int64_t offset, std::vector<TTiffEntry>& entries, int64_t* next) {
  entries.clear();
  if (next) *next = 0;
  // An offset below 8 would overlap the header, and at least the 2-byte entry count must fit
  // before the end.
  if (offset < 8 || offset > Size() - 2) return false;
  reader_.Seek(base_ + offset);
  const uint16_t count = reader_.U16();
  // A directory cut off by the end of the stream keeps the entries it has.
  const int64_t whole = std::min<int64_t>(count, reader_.Remaining() / 12);
  entries.resize(size_t(whole));
  for (auto& e : entries) {
    uint8_t raw[12];
    reader_.Read(raw, 12);
    e.Tag = U16(raw);
    e.Type = U16(raw + 2);
    e.Count = U32(raw + 4);
    // The four value bytes are kept raw; whether they hold the value itself or an offset depends
    // on Type and Count and is decided later in DataOf.
    std::copy(raw + 8, raw + 12, e.Value);
  }
  // next stays 0 when the directory was cut short or its link is missing, and that ends a walk.
  // Example: count 10 with 50 bytes left yields 4 entries and no link.
  if (next && whole == count && reader_.Remaining() >= 4) *next = reader_.U32();
  return true;
}

int32_t TTiffFile::Walk(int32_t wanted, std::vector<TTiffEntry>& entries, bool& found) {
  found = false;
  entries.clear();
  std::unordered_set<int64_t> visited;
  int64_t offset = first_;
  int32_t count = 0;
  // The walk ends on a zero link, after kMaxTiffIFDs directories, on an offset already visited (a
  // loop), or at a directory outside the stream.
  while (offset != 0 && count < kMaxTiffIFDs && visited.insert(offset).second) {
    int64_t next = 0;
    if (count == wanted) {
      if (!ReadIFD(offset, entries, &next)) break;
      found = true;
    } else if (!NextOf(offset, next)) {
      break;
    }
    ++count;
    offset = next;
  }
  // count is the number of directories reached; found stays false when wanted is negative or not
  // below that number.
  return count;
}

bool TTiffFile::NextOf(int64_t offset, int64_t& next) {
  // Only the entry count and the link: the walk costs the same whatever the IFDs hold.
  next = 0;
  if (offset < 8 || offset > Size() - 2) return false;
  reader_.Seek(base_ + offset);
  const int64_t entries = reader_.U16();
  // Example: an IFD at offset 8 with 3 entries has its link at 8 + 2 + 36 = 46.
  const int64_t link = offset + 2 + 12 * entries;
  // A link past the end leaves next at 0 but still returns true, so the directory is counted and
  // the chain stops there.
  if (link <= Size() - 4) {
    reader_.Seek(base_ + link);
    next = reader_.U32();
  }
  return true;
}

bool TTiffFile::DataOf(const TTiffEntry& e, int64_t& at, int64_t& bytes) const {
  const int size = TiffTypeSize(e.Type);
  if (size == 0) return false;
  bytes = int64_t(e.Count) * size;  // at most 2^32 * 8: no overflow in 64 bits
  // Data of 4 bytes or fewer, including Count 0, lies in the entry's own Value field.
  if (bytes <= 4) {
    at = -1;  // in the entry
    return true;
  }
  at = U32(e.Value);
  // The check is written as a subtraction so that at + bytes cannot overflow.
  return at <= Size() && bytes <= Size() - at;
}

std::vector<uint8_t> TTiffFile::Bytes(const TTiffEntry& e, int64_t maxBytes) {
  int64_t at = 0, bytes = 0;
  if (!DataOf(e, at, bytes)) return {};
  // The read is cut to maxBytes, so callers fetch only as many values as they ask for.
  bytes = std::min(bytes, maxBytes);
  if (at < 0) return std::vector<uint8_t>(e.Value, e.Value + bytes);
  std::vector<uint8_t> v(static_cast<size_t>(bytes));
  reader_.Seek(base_ + at);
  reader_.Read(v.data(), bytes);
  return v;
}

std::vector<uint32_t> TTiffFile::Integers(const TTiffEntry& e, uint32_t maxCount) {
  const int size = TiffTypeSize(e.Type);
  const bool integer = e.Type == ttByte || e.Type == ttShort || e.Type == ttLong || e.Type == ttSByte ||
                       e.Type == ttSShort || e.Type == ttSLong || e.Type == ttUndefined;
  if (!integer) return {};
  const uint32_t count = std::min(e.Count, maxCount);
  // Only count values are requested. raw is empty when DataOf fails, and the result's size follows
  // raw rather than count.
  const std::vector<uint8_t> raw = Bytes(e, int64_t(count) * size);
  std::vector<uint32_t> v(raw.size() / size_t(size));
  for (size_t i = 0; i < v.size(); ++i) {
    const uint8_t* p = raw.data() + i * size_t(size);
    // Signed types come back as unsigned bit patterns; Reals sign-extends them.
    v[i] = size == 1 ? p[0] : size == 2 ? U16(p) : U32(p);
  }
  return v;
}

std::vector<double> TTiffFile::Reals(const TTiffEntry& e, uint32_t maxCount) {
  // FLOAT and DOUBLE are not in Integers' list, so they give an empty result here.
  if (e.Type != ttRational && e.Type != ttSRational) {
    std::vector<double> v;
    for (uint32_t x : Integers(e, maxCount))
      v.push_back(e.Type == ttSShort ? double(int16_t(x))
                  : e.Type == ttSLong ? double(int32_t(x))
                  : e.Type == ttSByte ? double(int8_t(x)) : double(x));
    return v;
  }
  const uint32_t count = std::min(e.Count, maxCount);
  const std::vector<uint8_t> raw = Bytes(e, int64_t(count) * 8);
  std::vector<double> v(raw.size() / 8);
  for (size_t i = 0; i < v.size(); ++i) {
    const uint32_t n = U32(&raw[i * 8]), d = U32(&raw[i * 8 + 4]);
    if (e.Type == ttSRational)
      v[i] = double(int32_t(n)) / (d == 0 ? 1.0 : double(int32_t(d)));
    else
      v[i] = double(n) / (d == 0 ? 1.0 : double(d));
  }
  return v;
}

std::string TTiffFile::String(const TTiffEntry& e) {
  if (e.Count > 1048575) return {};
  const std::vector<uint8_t> raw = Bytes(e, e.Count);
  // Data with no zero byte becomes the string whole.
  const auto end = std::find(raw.begin(), raw.end(), 0);
  return std::string(raw.begin(), end);
}

TTiffDir::TTiffDir(TTiffFile& file, std::vector<TTiffEntry> entries)
    : file_(file), entries_(std::move(entries)) {}

const TTiffEntry* TTiffDir::Find(uint16_t tag) const {
  for (const auto& e : entries_)
    if (e.Tag == tag) return &e;
  return nullptr;
}

// Only the first value is fetched (maxCount 1), whatever the entry's Count.
uint32_t TTiffDir::UInt(uint16_t tag, uint32_t def) const {
  const TTiffEntry* e = Find(tag);
  if (!e) return def;
  const auto v = file_.Integers(*e, 1);
  return v.empty() ? def : v[0];
}

double TTiffDir::Real(uint16_t tag, double def) const {
  const TTiffEntry* e = Find(tag);
  if (!e) return def;
  const auto v = file_.Reals(*e, 1);
  return v.empty() ? def : v[0];
}

std::vector<uint32_t> TTiffDir::Integers(uint16_t tag, uint32_t maxCount) const {
  const TTiffEntry* e = Find(tag);
  return e ? file_.Integers(*e, maxCount) : std::vector<uint32_t>{};
}

std::vector<double> TTiffDir::Reals(uint16_t tag, uint32_t maxCount) const {
  const TTiffEntry* e = Find(tag);
  return e ? file_.Reals(*e, maxCount) : std::vector<double>{};
}

std::string TTiffDir::String(uint16_t tag) const {
  const TTiffEntry* e = Find(tag);
  return e ? file_.String(*e) : std::string{};
}

std::vector<uint8_t> TTiffDir::Bytes(uint16_t tag, int64_t maxBytes) const {
  const TTiffEntry* e = Find(tag);
  return e ? file_.Bytes(*e, maxBytes) : std::vector<uint8_t>{};
}
