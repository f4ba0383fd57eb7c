/*
 * Decodes one strip or tile at a time into rows of a fixed byte length. The constructor picks the
 * coding from the layout and sizes a row buffer. Start points the decoder at a new piece's bytes
 * and resets that coding's state. Each Next call decompresses one row and, when the predictor is
 * on, undoes it in place. A failure stays until the next Start, so every later Next fails too.
 */
#include "codecs/tiff/tiffrows.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "codecs/common/bytes.h"
#include "codecs/common/packbits.h"
#include "codecs/fax/faxdecode.h"
#include "io/params.h"

// zlib's stream, released with the decoder.
struct TTiffInflate {
  z_stream z{};
  bool open = false;
  // Set once zlib reports the end of the stream or a row comes up short; Decompress then fails the
  // rows after it.
  bool ended = false;
  ~TTiffInflate() { Close(); }
  // May run more than once: open guards inflateEnd, so it runs once for each successful
  // inflateInit.
  void Close() {
    if (open) inflateEnd(&z);
    open = false;
  }
};

TTiffRowDecoder::TTiffRowDecoder(const TTiffLayout& l, TIOParamsVals& p, int64_t pixels, bool onePlane)
    : layout_(l), params_(p), pixels_(pixels), samples_(onePlane ? 1 : l.Samples) {
  rowBytes_ = l.RowBytes(pixels, onePlane);
  bigEndian16_ = l.BigEndian;
  // A zero or over-long row leaves ok_ false; the row buffer keeps eight bytes past the row.
  if (rowBytes_ <= 0 || rowBytes_ > INT32_MAX / 2) return;
  row_.resize(size_t(rowBytes_) + 8);
  switch (l.Compression) {
    case tcNone:
    case tcPackBits:
      ok_ = true;
      break;
    case tcLZW:
      ok_ = p.TIFFDecompressor != nullptr;
      break;
    case tcAdobeDeflate:
    case tcDeflate:
      ok_ = true;
      inflate_ = std::make_unique<TTiffInflate>();
      break;
    case tcCCITTRLE:
    case tcGroup3:
    case tcGroup4: {
      // CCITT takes only one 1-bit sample and a width that fits int32; anything else leaves ok_
      // false.
      if (l.Bits != 1 || samples_ != 1 || pixels > INT32_MAX) return;
      // For Group 3, bit 0 of T4Options selects the two-dimensional coding.
      const TFaxScheme scheme = l.Compression == tcCCITTRLE ? fxMHAligned
                                : l.Compression == tcGroup4 ? fxG4
                                : (l.T4Options & 1)         ? fxG3_2D
                                                            : fxG3_1D;
      fax_ = std::make_unique<TFaxDecoder>(int32_t(pixels), scheme, l.FillOrder == 2);
      ok_ = true;
      break;
    }
    default:
      return;
  }
  // The horizontal predictor, for the codings that carry it, on 8- and 16-bit samples.
  predict_ = l.Predictor == 2 && (l.Compression == tcLZW || l.Compression == tcAdobeDeflate ||
                                  l.Compression == tcDeflate) &&
             (l.Bits == 8 || l.Bits == 16);
}

TTiffRowDecoder::~TTiffRowDecoder() {
  // The hook gets the same call with no data as in Start, once more, as the decoder goes.
  if (lzw_ && params_.TIFFDecompressor) params_.TIFFDecompressor(nullptr, 0, 0, lzw_);
}

void TTiffRowDecoder::Start(const uint8_t* data, int64_t size) {
  data_ = data;
  size_ = size;
  pos_ = 0;
  failed_ = false;
  if (fax_) fax_->Start(data, size);
  // A fresh PackBits decoder for each piece replaces the previous one.
  if (layout_.Compression == tcPackBits) packBits_ = std::make_unique<TPackBitsDecoder>(data, size);
  if (layout_.Compression == tcLZW && params_.TIFFDecompressor)
    params_.TIFFDecompressor(nullptr, 0, 0, lzw_);
  if (inflate_) {
    // The previous piece's stream is ended before z is zeroed; a failed inflateInit leaves open
    // false, and Decompress then fails.
    inflate_->Close();
    inflate_->z = z_stream{};
    inflate_->ended = false;
    inflate_->open = inflateInit(&inflate_->z) == Z_OK;
    inflate_->z.next_in = const_cast<Bytef*>(data);
    // uInt is 32 bits, so a piece past 4 GiB gives zlib only its first UINT32_MAX bytes.
    inflate_->z.avail_in = uInt(std::min<int64_t>(size, UINT32_MAX));
  }
}

TTiffRowResult TTiffRowDecoder::Decompress(uint8_t* direct) {
  uint8_t* row = row_.data();
  const size_t n = size_t(rowBytes_);
  switch (layout_.Compression) {
    case tcNone: {
      const int64_t left = size_ - pos_;
      if (left <= 0) return trEnd;
      // A whole row is served from the piece's bytes without a copy. A short last row is copied
      // and padded with zeros, and pos_ still moves by a full row. Example: size 10, rowBytes 4
      // gives rows at 0 and 4, then 2 bytes plus 2 zeros; pos_ becomes 12, so the next call
      // returns trEnd.
      if (left >= rowBytes_) {
        out_ = data_ + pos_;
      } else {
        std::memcpy(row, data_ + pos_, size_t(left));
        std::memset(row + left, 0, n - size_t(left));
        out_ = row;
      }
      pos_ += rowBytes_;
      return trRow;
    }
    case tcPackBits: {
      const int64_t got = packBits_->Decode(row, rowBytes_);
      if (got == 0) return trEnd;
      std::memset(row + got, 0, n - size_t(got));
      out_ = row;
      return trRow;
    }
    case tcLZW: {
      // The hook gets the whole piece on every call, with the row length, and returns its own
      // buffer.
      const uint8_t* r = params_.TIFFDecompressor(data_, size_, int32_t(rowBytes_), lzw_);
      if (!r) return trFail;
      out_ = r;
      return trRow;
    }
    case tcAdobeDeflate:
    case tcDeflate: {
      TTiffInflate& f = *inflate_;
      if (!f.open || f.ended) return trFail;
      f.z.next_out = row;
      f.z.avail_out = uInt(n);
      // Breaks when the row is full, when the stream ends, or on any other return code, such as
      // the input running out.
      while (f.z.avail_out > 0) {
        const int rc = inflate(&f.z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
          f.ended = true;
          break;
        }
        if (rc != Z_OK) break;  // corrupt data, or the data ran out
      }
      const size_t got = n - f.z.avail_out;
      // Nothing decoded at all fails, unlike raw and PackBits, which report the end.
      if (got == 0) return trFail;
      // A row cut short keeps 0 for its missing bytes; the rows after it fail.
      std::memset(row + got, 0, n - got);
      if (got < n) f.ended = true;
      out_ = row;
      return trRow;
    }
    default: {
      if (!fax_) return trFail;
      uint8_t* target = direct ? direct : row;
      const TFaxResult res = fax_->DecodeRow(target);
      if (res == frBadCode) return trFail;
      out_ = target;
      return trRow;
    }
  }
}

TTiffRowResult TTiffRowDecoder::Next() { return Next(nullptr); }

TTiffRowResult TTiffRowDecoder::Next(uint8_t* direct) {
  if (failed_) return trFail;
  // Only fax decoders get the direct target, since only they can write into a bitmap row.
  const TTiffRowResult r = Decompress(fax_ ? direct : nullptr);
  if (r == trFail) failed_ = true;
  if (r != trRow || !predict_) return r;
  // The row is copied into row_ so the predictor adds in place without touching the hook's buffer.
  if (out_ != row_.data()) {
    std::memcpy(row_.data(), out_, size_t(rowBytes_));
    out_ = row_.data();
  }
  ApplyPredictor(row_.data());
  return trRow;
}

// Each sample adds the same sample of the previous pixel, s samples back, modulo the sample width.
// Example, 8-bit, one sample: 100, 3, 250 becomes 100, 103, 97 (353 mod 256). 16-bit samples are
// read and written in the file's byte order.
void TTiffRowDecoder::ApplyPredictor(uint8_t* row) {
  const int64_t s = samples_;
  if (layout_.Bits == 8) {
    const int64_t n = pixels_ * s;
    for (int64_t i = s; i < n; ++i) row[i] = uint8_t(row[i] + row[i - s]);
    return;
  }
  const int64_t n = pixels_ * s;
  if (bigEndian16_) {
    for (int64_t i = s; i < n; ++i) {
      const uint16_t v = uint16_t(GetBE16(row + 2 * i) + GetBE16(row + 2 * (i - s)));
      PutBE16(row + 2 * i, v);
    }
  } else {
    for (int64_t i = s; i < n; ++i) {
      const uint16_t v = uint16_t(GetLE16(row + 2 * i) + GetLE16(row + 2 * (i - s)));
      PutLE16(row + 2 * i, v);
    }
  }
}
