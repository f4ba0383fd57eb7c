#pragma once
// Row decompression of TIFF strips and tiles: none, CCITT (modified Huffman,
// Group 3, Group 4), LZW through the record's hook, PackBits and Adobe Deflate,
// then the horizontal predictor and the unpacking of 2- and 4-bit samples.
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/tiff/tifftags.h"

class TIOParamsVals;
class TFaxDecoder;
class TPackBitsDecoder;
struct TLZWState;
struct TTiffInflate;

enum TTiffRowResult : uint8_t {
  trRow,   // a row was decoded
  trEnd,   // the strip's data ended: the rows left keep what the bitmap held
  trFail,  // the data cannot be decoded: the read fails
};

class TTiffRowDecoder {
public:
  // Rows of `pixels` pixels with all samples, or one sample when onePlane.
  TTiffRowDecoder(const TTiffLayout& layout, TIOParamsVals& params, int64_t pixels, bool onePlane);
  ~TTiffRowDecoder();
  TTiffRowDecoder(const TTiffRowDecoder&) = delete;
  TTiffRowDecoder& operator=(const TTiffRowDecoder&) = delete;

  // False for a compression this reader does not decode, LZW without a hook, or
  // a row too long for the hook.
  bool Ok() const { return ok_; }
  int64_t RowBytes() const { return rowBytes_; }

  // A new strip or tile.
  void Start(const uint8_t* data, int64_t size);
  // The next row, after the predictor, in row(); 2- and 4-bit samples stay packed.
  TTiffRowResult Next();
  // The same, but a CCITT row is decoded straight into `direct` (a whole
  // bitmap row of the same bits); Row() tells where the row went.
  TTiffRowResult Next(uint8_t* direct);
  const uint8_t* Row() const { return out_; }
  // Leaves the horizontal predictor of 8-bit samples to the caller, who
  // accumulates while converting (one pass over the row instead of two); false
  // when the rows carry no such predictor.
  bool HandOverPredictor() {
    const bool take = predict_ && layout_.Bits == 8;
    if (take) predict_ = false;
    return take;
  }

private:
  TTiffRowResult Decompress(uint8_t* direct = nullptr);
  void ApplyPredictor(uint8_t* row);

  const TTiffLayout& layout_;
  TIOParamsVals& params_;
  int64_t pixels_;
  int64_t rowBytes_;
  uint32_t samples_;  // samples in a row's pixel
  bool ok_ = false;
  bool predict_ = false;
  bool bigEndian16_ = false;  // 16-bit samples as stored are big-endian
  const uint8_t* data_ = nullptr;
  int64_t size_ = 0;
  int64_t pos_ = 0;
  bool failed_ = false;
  std::vector<uint8_t> row_;
  const uint8_t* out_ = nullptr;
  std::unique_ptr<TFaxDecoder> fax_;
  std::unique_ptr<TPackBitsDecoder> packBits_;
  std::unique_ptr<TLZWState> lzw_;
  std::unique_ptr<TTiffInflate> inflate_;
};
