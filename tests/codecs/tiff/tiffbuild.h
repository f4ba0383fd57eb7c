/*
 * Writes TIFF byte streams from in-memory directory descriptions, so tests can hand the reader
 * exact and even malformed layouts. TBuildIFD collects tags in a map keyed by tag number, together
 * with raw strip or tile data. TTiffBuilder::Build writes the 8-byte header, then for each IFD its
 * strips, its values longer than four bytes and the directory itself, and last it patches the
 * first-IFD offset and every next-IFD link. Offsets are known only after a Build, so a test that
 * needs a link or tag pointing at an IFD builds once, reads IFDOffsets, sets the value and builds
 * again; the layout stays the same while the tag set and value sizes do not change.
 */
#pragma once
// Builds small TIFF files for the reader's edge cases: any tags of any type,
// several IFDs, strips given as bytes, either byte order, and next-IFD links
// that may point anywhere (loops included).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One directory entry: Type sets the field width used to write Values; when Values is empty, Bytes
// are written unchanged and their length becomes the entry count.
struct TBuildTag {
  uint16_t Type = 3;              // SHORT
  std::vector<uint32_t> Values;   // integers (two per RATIONAL)
  std::vector<uint8_t> Bytes;     // BYTE, ASCII, UNDEFINED data as is (Values empty)
};

struct TBuildIFD {
  std::map<uint16_t, TBuildTag> Tags;
  std::vector<std::vector<uint8_t>> Strips;  // StripOffsets/StripByteCounts are filled in
  bool Tiles = false;                        // ... or TileOffsets/TileByteCounts
  // Any value of 0 or more is written as the link unchanged, so a test can aim it at any offset,
  // its own IFD included.
  int64_t Next = -1;                         // -1: the next IFD built, or 0 after the last

  TBuildIFD& Set(uint16_t tag, uint32_t value, uint16_t type = 3) {
    Tags[tag] = {type, {value}, {}};
    return *this;
  }
  TBuildIFD& SetValues(uint16_t tag, std::vector<uint32_t> values, uint16_t type = 3) {
    Tags[tag] = {type, std::move(values), {}};
    return *this;
  }
  TBuildIFD& SetBytes(uint16_t tag, std::vector<uint8_t> bytes, uint16_t type = 7) {
    Tags[tag] = {type, {}, std::move(bytes)};
    return *this;
  }
  // The trailing zero is part of the ASCII value, so "doc" is stored with a count of 4.
  TBuildIFD& SetString(uint16_t tag, const std::string& s) {
    std::vector<uint8_t> b(s.begin(), s.end());
    b.push_back(0);
    return SetBytes(tag, b, 2);
  }
};

// A picture of w x h: the usual layout tags.
inline TBuildIFD BuildImage(uint32_t w, uint32_t h, uint32_t bits, uint32_t samples, uint32_t photometric,
                            uint32_t compression = 1) {
  TBuildIFD d;
  // BitsPerSample gets one entry per sample: bits 8 and samples 3 give {8, 8, 8}; width and height
  // are LONGs.
  d.Set(256, w, 4).Set(257, h, 4).SetValues(258, std::vector<uint32_t>(samples, bits));
  d.Set(259, compression).Set(262, photometric).Set(277, samples);
  return d;
}

class TTiffBuilder {
public:
  explicit TTiffBuilder(bool bigEndian = false) : big_(bigEndian) {}
  std::vector<TBuildIFD> IFDs;

  // Offsets of the IFDs in the last Build().
  std::vector<uint32_t> IFDOffsets;

  // Each call starts over and writes the whole file again; the strip or tile offset and count tags
  // are stored back into IFDs, so a second call replaces them with fresh values.
  std::vector<uint8_t> Build() {
    // Header: byte order, 42, and the first-IFD offset at bytes 4 to 7, patched at the end.
    out_.assign(8, 0);
    out_[0] = out_[1] = big_ ? 'M' : 'I';
    Put(2, 42, 2);
    IFDOffsets.clear();
    std::vector<size_t> nextFields;
    for (auto& ifd : IFDs) {
      // The strips first, then the directory.
      std::vector<uint32_t> offsets, counts;
      for (const auto& s : ifd.Strips) {
        Align();
        offsets.push_back(uint32_t(out_.size()));
        counts.push_back(uint32_t(s.size()));
        out_.insert(out_.end(), s.begin(), s.end());
      }
      if (!ifd.Strips.empty()) {
        ifd.Tags[ifd.Tiles ? 324 : 273] = {4, offsets, {}};
        ifd.Tags[ifd.Tiles ? 325 : 279] = {4, counts, {}};
      }
      // Out-of-line values.
      std::map<uint16_t, uint32_t> at;
      for (auto& [tag, t] : ifd.Tags) {
        const auto bytes = Encode(t);
        // Values over four bytes go ahead of the directory so that their offset is known when the
        // entry is written; shorter ones sit in the entry itself.
        if (bytes.size() > 4) {
          Align();
          at[tag] = uint32_t(out_.size());
          out_.insert(out_.end(), bytes.begin(), bytes.end());
        }
      }
      Align();
      IFDOffsets.push_back(uint32_t(out_.size()));
      const size_t start = out_.size();
      // Count, twelve bytes per entry and the link: six tags take 2 + 72 + 4 = 78 bytes,
      // zero-filled so short inline values are padded with zeros.
      out_.resize(start + 2 + 12 * ifd.Tags.size() + 4, 0);
      Put(start, uint32_t(ifd.Tags.size()), 2);
      size_t e = start + 2;
      for (auto& [tag, t] : ifd.Tags) {
        const auto bytes = Encode(t);
        Put(e, tag, 2);
        Put(e + 2, t.Type, 2);
        Put(e + 4, Count(t), 4);
        if (bytes.size() > 4)
          Put(e + 8, at[tag], 4);
        else
          std::copy(bytes.begin(), bytes.end(), out_.begin() + long(e + 8));
        e += 12;
      }
      // The link is filled in only after every IFD's offset is known.
      nextFields.push_back(e);
    }
    Put(4, IFDOffsets.empty() ? 0 : IFDOffsets[0], 4);
    for (size_t i = 0; i < IFDs.size(); ++i) {
      // Next of -1 links to the following IFD and the last one gets 0: three IFDs at 10, 120 and
      // 230 get links 120, 230 and 0.
      const int64_t next = IFDs[i].Next >= 0 ? IFDs[i].Next : i + 1 < IFDs.size() ? IFDOffsets[i + 1] : 0;
      Put(nextFields[i], uint32_t(next), 4);
    }
    return out_;
  }

private:
  // Bytes per value: 2 for types 3 and 8, 4 for 4, 9, 5 and 10 (a RATIONAL is two such values), 1
  // for any other type.
  static int Size(uint16_t type) {
    return type == 3 || type == 8 ? 2 : type == 4 || type == 9 ? 4 : type == 5 || type == 10 ? 4 : 1;
  }
  // Values hold two integers per RATIONAL, so {118, 1} of type 5 counts as 1.
  uint32_t Count(const TBuildTag& t) const {
    if (t.Values.empty()) return uint32_t(t.Bytes.size());
    return t.Type == 5 || t.Type == 10 ? uint32_t(t.Values.size() / 2) : uint32_t(t.Values.size());
  }
  std::vector<uint8_t> Encode(const TBuildTag& t) const {
    if (t.Values.empty()) return t.Bytes;
    std::vector<uint8_t> b;
    const int n = Size(t.Type);
    // A SHORT value 0x1234 becomes 34 12 in little-endian order and 12 34 in big-endian order.
    for (uint32_t v : t.Values)
      for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * (big_ ? n - 1 - i : i))));
    return b;
  }
  // Writes the low bytes of v in the file's byte order at a position that must already exist in
  // out_.
  void Put(size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out_[at + size_t(i)] = uint8_t(v >> (8 * (big_ ? bytes - 1 - i : i)));
  }
  void Align() {
    // TIFF offsets must be even: a size of 9 gets one zero byte and becomes 10.
    if (out_.size() % 2) out_.push_back(0);
  }

  bool big_;
  std::vector<uint8_t> out_;
};
