/*
 * Converts the byte stream of the TIFF imaging-annotation tag to and from TLXImagingAnnot's list
 * of marks. LoadAnnotations walks typed entries through TCursor, which keeps every read inside the
 * tag's bytes. It copies each attributes entry, gathers the named blocks that follow it, and turns
 * them into a mark when the next attributes entry or the end arrives. SaveAnnotations writes the
 * same layout back: a header, two default blocks, then per mark its attributes and the named
 * blocks its type uses. Embedded images pass through the packed-DIB helpers in both directions.
 */
#include "image/annotations.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/bitmap.h"
#include "image/types.h"
#include "platform/bytes.h"

namespace {

// Entry type codes, shared by the reader and the writer.
constexpr uint32_t kDefaultBlock = 2, kAttributes = 5, kNamedBlock = 6;
constexpr int64_t kRotationBytes = 56;

// Little-endian reading inside [data, data + size): what lies past the end reads as absent.
struct TCursor {
  const uint8_t* data;
  int64_t size;
  int64_t pos = 0;
  // Written as n <= size - pos so a large n cannot overflow pos + n.
  bool Has(int64_t n) const { return n >= 0 && pos <= size && n <= size - pos; }
  uint32_t U32() {
    if (!Has(4)) {
      // A short read moves to the end, so every later Has fails and the parse loop stops.
      pos = size;
      return 0;
    }
    pos += 4;
    return GetLE32(data + pos - 4);
  }
};

// Named blocks of the current mark, reset at each attributes entry.
struct TNamedBlocks {
  std::vector<uint8_t> anoDat, dib, text;
  bool hasAnoDat = false, hasDib = false, hasText = false;
};

// A packed device-independent bitmap: 1-bit images into lx1g (set bits white
// where the colour table says so), the other uncompressed depths into lx24RGB.
std::unique_ptr<TLXBitmap> DecodePackedDIB(const std::vector<uint8_t>& d) {
  if (d.size() < 40) return nullptr;
  const uint32_t headerSize = GetLE32(&d[0]);
  const int32_t width = int32_t(GetLE32(&d[4])), rawHeight = int32_t(GetLE32(&d[8]));
  const int bits = GetLE16(&d[14]);
  const uint32_t compression = GetLE32(&d[16]), used = GetLE32(&d[32]);
  if (headerSize < 40 || headerSize > d.size() || width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN ||
      compression != 0 || !(bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32))
    return nullptr;
  // A negative height means rows are stored top down.
  const bool topDown = rawHeight < 0;
  const int64_t height = std::abs(int64_t(rawHeight));
  // Zero colours used means a full table: at 4 bits, 16 entries, 64 bytes. A larger count is
  // capped at 1 << bits.
  const int64_t colours = bits <= 8 ? (used ? std::min<int64_t>(used, int64_t(1) << bits) : int64_t(1) << bits) : 0;
  // Rows are padded to 4 bytes: width 10 at 1 bit gives (10 + 31) / 32 * 4 = 4.
  const int64_t stride = (int64_t(width) * bits + 31) / 32 * 4;
  const int64_t rowsAt = int64_t(headerSize) + 4 * colours;
  // Rows must lie wholly inside the block after the colour table.
  if (rowsAt > int64_t(d.size()) || stride * height > int64_t(d.size()) - rowsAt) return nullptr;
  // 256 entries, so any 1-, 4- or 8-bit pixel value indexes inside the table even when the file
  // lists fewer colours.
  std::vector<TRGB> table(256);
  for (int64_t i = 0; i < colours; ++i) {
    const uint8_t* c = &d[size_t(headerSize + 4 * i)];
    table[size_t(i)] = TRGB{c[0], c[1], c[2]};
  }
  auto image = std::make_unique<TLXBitmap>();
  image->Allocate(width, int(height), bits == 1 ? lx1g : lx24RGB);
  if (image->Width() != width || image->Height() != height) return nullptr;
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* s = &d[size_t(rowsAt + stride * (topDown ? y : height - 1 - y))];
    uint8_t* o = image->Scanline(int(y));
    for (int64_t x = 0; x < width; ++x) {
      if (bits == 1) {
        const TRGB c = table[(s[x >> 3] >> (7 - (x & 7))) & 1];
        // Weighted luminance in percent: a white entry 255, 255, 255 gives 255, which is 128 or
        // more, so the bit is set.
        const bool white = (21 * c.r + 71 * c.g + 8 * c.b) / 100 >= 128;
        o[x >> 3] = uint8_t(white ? o[x >> 3] | (0x80 >> (x & 7)) : o[x >> 3] & ~(0x80 >> (x & 7)));
        continue;
      }
      TRGB c;
      if (bits == 4) c = table[(s[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
      else if (bits == 8) c = table[s[x]];
      else c = TRGB{s[x * (bits / 8)], s[x * (bits / 8) + 1], s[x * (bits / 8) + 2]};
      o[3 * x] = c.b, o[3 * x + 1] = c.g, o[3 * x + 2] = c.r;
    }
  }
  return image;
}

// Only lx1g and lx24RGB carry rows. Rows are written bottom up under a positive height, each
// padded with zeros to the stride.
std::vector<uint8_t> EncodePackedDIB(TLXBitmap& image) {
  const TLXPixelFormat f = image.PixelFormat();
  const int bits = f == lx1g ? 1 : f == lx24RGB ? 24 : 0;
  const int w = image.Width(), h = image.Height();
  const int64_t stride = (int64_t(w) * bits + 31) / 32 * 4;
  std::vector<uint8_t> d(40);
  PutLE32(&d[0], 40);
  PutLE32(&d[4], uint32_t(w));
  PutLE32(&d[8], uint32_t(h));
  PutLE16(&d[12], 1);
  PutLE16(&d[14], uint32_t(bits));
  if (bits == 0) return d;  // other formats: the header only
  PutLE32(&d[20], uint32_t(stride * h));
  if (bits == 1) {
    // Two-entry table: index 0 black, index 1 white.
    const uint8_t table[8] = {0, 0, 0, 0, 255, 255, 255, 0};
    d.insert(d.end(), table, table + 8);
    PutLE32(&d[32], 2);
  }
  for (int y = h - 1; y >= 0; --y) {
    const uint8_t* s = image.Scanline(y);
    const size_t at = d.size();
    d.resize(at + size_t(stride), 0);
    std::memcpy(&d[at], s, size_t(bits == 1 ? (w + 7) / 8 : 3 * w));
  }
  return d;
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  const size_t at = out.size();
  out.resize(at + 4);
  PutLE32(&out[at], v);
}

// The entry is type, the word 12, an 8-byte name padded with zeros and cut at 8, the data size,
// then the data.
void PutNamedBlock(std::vector<uint8_t>& out, uint32_t type, const char* name, const std::vector<uint8_t>& data) {
  PutU32(out, type);
  // The reader skips this size word, so it does not have to match the content.
  PutU32(out, 12);
  char padded[8] = {};
  std::memcpy(padded, name, std::min<size_t>(8, std::strlen(name)));
  out.insert(out.end(), padded, padded + 8);
  PutU32(out, uint32_t(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

// Adds the terminating zero the saved text blocks carry.
std::vector<uint8_t> TextBytes(const std::string& s) {
  std::vector<uint8_t> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

}  // namespace

TLXImagingObject::TLXImagingObject() = default;
TLXImagingObject::~TLXImagingObject() = default;

// Offsets follow the Attributes layout: type at byte 0, font height at byte 48.
int32_t TLXImagingObject::MarkType() const { return int32_t(GetLE32(&Attributes[0])); }
int32_t TLXImagingObject::FontHeight() const { return int32_t(GetLE32(&Attributes[48])); }
void TLXImagingObject::SetFontHeight(int32_t height) { PutLE32(&Attributes[48], uint32_t(height)); }

TLXImagingObject& TLXImagingAnnot::Add() {
  objects_.push_back(std::make_unique<TLXImagingObject>());
  return *objects_.back();
}

void TLXImagingAnnot::AssignAnnotations(const TLXImagingAnnot* source) {
  // Without this check, clearing objects_ would empty the source before the copy.
  if (source == this) return;
  objects_.clear();
  if (!source) return;
  for (const auto& s : source->objects_) {
    TLXImagingObject& o = Add();
    o.Attributes = s->Attributes;
    o.Points = s->Points;
    o.Text = s->Text;
    if (s->Image) {
      // Each copy owns its own bitmap.
      o.Image = std::make_unique<TLXBitmap>();
      o.Image->Assign(s->Image.get());
    }
  }
}

void TLXImagingAnnot::LoadAnnotations(const uint8_t* data, int64_t length) {
  objects_.clear();
  if (!data || length < 8) return;
  // The first word is skipped. A nonzero second word means 32-bit sizes; with zero, each named
  // block's size is followed by four more bytes, skipped below.
  TCursor c{data, length, 4};
  const bool wide = c.U32() != 0;  // sizes of 32 bits
  std::array<uint8_t, TLXImagingObject::kAttributeBytes> attributes{};
  bool haveMark = false;
  TNamedBlocks blocks, defaults;

  // Builds a mark from the pending attributes and the blocks gathered since. Types below 1 are
  // dropped.
  auto finish = [&] {
    if (!haveMark) return;
    haveMark = false;
    const int32_t type = int32_t(GetLE32(&attributes[0]));
    if (type < 1) return;
    TLXImagingObject& o = Add();
    o.Attributes = attributes;
    if (type == 1 && blocks.hasDib) o.Image = DecodePackedDIB(blocks.dib);
    if ((type == 3 || type == 4) && blocks.hasAnoDat && blocks.anoDat.size() >= 8) {
      // Count comes from the second word, capped by the bytes present: a 24-byte block yields at
      // most 2 points.
      const int64_t count = std::min<int64_t>(GetLE32(&blocks.anoDat[4]), int64_t(blocks.anoDat.size() - 8) / 8);
      for (int64_t i = 0; i < count; ++i)
        o.Points.emplace_back(int32_t(GetLE32(&blocks.anoDat[size_t(8 + 8 * i)])),
                              int32_t(GetLE32(&blocks.anoDat[size_t(12 + 8 * i)])));
    }
    if (type >= 7 && type <= 10 && blocks.hasText && blocks.text.size() >= 16) {
      const std::vector<uint8_t>& t = blocks.text;
      const int32_t resolution = int32_t(GetLE32(&t[8]));
      // Text length is capped by the block, and the text also ends at its first zero byte.
      const int64_t textLength = std::min<int64_t>(GetLE32(&t[12]), int64_t(t.size()) - 16);
      const auto begin = t.begin() + 16, end = begin + textLength;
      o.Text.assign(begin, std::find(begin, end, 0));
      if (resolution != 0) {
        // Rescales and negates the stored height. At resolution 750 the factor is 72000 / 750 / 96
        // = 1, so 20 becomes -20. At 1000 the factor is 0.75, so 20 becomes -15.
        const double h = 72000.0 / resolution / kScreenDpi * -double(o.FontHeight());
        // Clamped to the int32 range before the conversion.
        o.SetFontHeight(int32_t(std::clamp(std::nearbyint(h), -2147483648.0, 2147483647.0)));
      }
    }
  };

  // Each entry opens with type and size words; its content is parsed by type. An entry of another
  // type has only those 8 bytes consumed.
  while (c.Has(8)) {
    const uint32_t type = c.U32();
    c.U32();  // the entry's size
    if (type == kAttributes) {
      finish();
      blocks = TNamedBlocks{};
      // A truncated attributes entry ends the parse; the pending mark was already finished.
      if (!c.Has(TLXImagingObject::kAttributeBytes)) break;
      std::memcpy(attributes.data(), data + c.pos, attributes.size());
      c.pos += TLXImagingObject::kAttributeBytes;
      haveMark = true;
    } else if (type == kDefaultBlock || type == kNamedBlock) {
      if (!c.Has(12)) break;
      char name[9] = {};
      std::memcpy(name, data + c.pos, 8);
      c.pos += 8;
      const int64_t size = c.U32();
      if (!wide) c.pos += 4;
      // The block size may be up to 2^32 - 1; Has refuses one longer than what remains.
      if (!c.Has(size)) break;
      const std::vector<uint8_t> bytes(data + c.pos, data + c.pos + size);
      c.pos += size;
      // Type 2 blocks go to defaults, type 6 blocks to the current mark.
      TNamedBlocks& into = type == kNamedBlock ? blocks : defaults;
      const std::string n = name;
      if (n == "OiAnoDat") into.anoDat = bytes, into.hasAnoDat = true;
      else if (n == "OiDIB") into.dib = bytes, into.hasDib = true;
      else if (n == "OiAnText") into.text = bytes, into.hasText = true;
    }
  }
  // Finishes the last mark, which no later attributes entry has closed.
  finish();
}

std::vector<uint8_t> TLXImagingAnnot::SaveAnnotations() const {
  std::vector<uint8_t> out;
  if (objects_.empty()) return out;
  // Second word 1, so the loader reads 32-bit sizes without the extra four bytes.
  PutU32(out, 0);
  PutU32(out, 1);
  PutNamedBlock(out, kDefaultBlock, "OiGroup", TextBytes("0"));
  PutNamedBlock(out, kDefaultBlock, "OiIndex", TextBytes("1"));
  for (size_t i = 0; i < objects_.size(); ++i) {
    const TLXImagingObject& o = *objects_[i];
    PutU32(out, kAttributes);
    PutU32(out, TLXImagingObject::kAttributeBytes);
    out.insert(out.end(), o.Attributes.begin(), o.Attributes.end());
    const int32_t type = o.MarkType();
    if (type == 1) {
      // Fields 1 and 1000, then kScreenDpi in the four words from byte 8; the rest stays zero.
      std::vector<uint8_t> rot(kRotationBytes, 0);
      PutLE32(&rot[0], 1);
      PutLE32(&rot[4], 1000);
      for (int k = 2; k < 6; ++k) PutLE32(&rot[size_t(4 * k)], kScreenDpi);
      PutNamedBlock(out, kNamedBlock, "OiAnoDat", rot);
      if (o.Image) PutNamedBlock(out, kNamedBlock, "OiDIB", EncodePackedDIB(*o.Image));
    } else if (type == 3 || type == 4) {
      // The count goes in both the first and second words; the loader reads the second.
      std::vector<uint8_t> pts(8 + 8 * o.Points.size());
      PutLE32(&pts[0], uint32_t(o.Points.size()));
      PutLE32(&pts[4], uint32_t(o.Points.size()));
      for (size_t k = 0; k < o.Points.size(); ++k) {
        PutLE32(&pts[8 + 8 * k], uint32_t(o.Points[k].first));
        PutLE32(&pts[12 + 8 * k], uint32_t(o.Points[k].second));
      }
      PutNamedBlock(out, kNamedBlock, "OiAnoDat", pts);
    } else if (type >= 7 && type <= 10) {
      std::vector<uint8_t> t(16);
      PutLE32(&t[4], 1000);
      // Resolution 72000 / 96 = 750, which the loader turns into a factor of 1.
      PutLE32(&t[8], uint32_t(72000 / kScreenDpi));
      PutLE32(&t[12], uint32_t(o.Text.size()));
      const auto text = TextBytes(o.Text);
      t.insert(t.end(), text.begin(), text.end());
      PutNamedBlock(out, kNamedBlock, "OiAnText", t);
    }
    PutNamedBlock(out, kNamedBlock, "OiGroup", TextBytes("0"));
    // OiIndex holds the mark's position in the list.
    PutNamedBlock(out, kNamedBlock, "OiIndex", TextBytes(std::to_string(i)));
  }
  return out;
}
