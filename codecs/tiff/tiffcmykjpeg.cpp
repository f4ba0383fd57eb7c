#include "codecs/tiff/tiffcmykjpeg.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include "image/bitmap.h"
#include "image/rowconvert.h"

// libjpeg reports errors by longjmp: the protected parts below touch only plain
// records owned by the caller, so no C++ destructor is ever skipped.
namespace {

struct TErr {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

[[noreturn]] void ErrorExit(j_common_ptr c) { longjmp(reinterpret_cast<TErr*>(c->err)->jump, 1); }
void Silent(j_common_ptr, int) {}
void SilentOutput(j_common_ptr) {}

// Tables (when given) and the header of the piece; false on an error.
bool ReadHeader(jpeg_decompress_struct& c, TErr& err, const uint8_t* data, int64_t size,
                const std::vector<uint8_t>& tables) {
  if (setjmp(err.jump)) return false;
  if (!tables.empty()) {
    jpeg_mem_src(&c, tables.data(), static_cast<unsigned long>(tables.size()));
    jpeg_read_header(&c, FALSE);
  }
  jpeg_mem_src(&c, data, static_cast<unsigned long>(size));
  jpeg_read_header(&c, TRUE);
  if (c.num_components != 4) return false;
  c.out_color_space = JCS_CMYK;
  jpeg_start_decompress(&c);
  return true;
}

// The rows into the bitmap through the row converter; false on an error.
bool ReadRows(jpeg_decompress_struct& c, TErr& err, TLXBitmap& piece, uint8_t* row, bool inverted) {
  if (setjmp(err.jump)) return false;
  const int w = int(c.output_width);
  while (c.output_scanline < c.output_height) {
    const int y = int(c.output_scanline);
    JSAMPROW rows[1] = {row};
    if (jpeg_read_scanlines(&c, rows, 1) != 1) return false;
    // The converter takes CMYK in the inverted (Adobe) form.
    if (!inverted)
      for (int i = 0; i < 4 * w; ++i) row[i] = uint8_t(~row[i]);
    CMYKRowConverter(row, rkCMYK, piece.Scanline(y), rkBGR, w);
  }
  jpeg_finish_decompress(&c);
  return true;
}

}  // namespace

bool TiffDecodeCMYKJPEG(const uint8_t* data, int64_t size, const std::vector<uint8_t>& tables, int64_t maxWidth,
                        int64_t maxHeight, TLXBitmap& piece) {
  jpeg_decompress_struct c{};
  TErr err{};
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.emit_message = Silent;
  err.pub.output_message = SilentOutput;
  jpeg_create_decompress(&c);
  bool ok = ReadHeader(c, err, data, size, tables) && c.output_width > 0 && c.output_height > 0 &&
            c.output_width <= maxWidth && c.output_height <= maxHeight;
  if (ok) {
    piece.Allocate(int(c.output_width), int(c.output_height), lx24RGB);
    std::vector<uint8_t> row(size_t(c.output_width) * 4);
    ok = piece.Width() == int(c.output_width) && ReadRows(c, err, piece, row.data(), c.saw_Adobe_marker);
  }
  jpeg_destroy_decompress(&c);
  return ok;
}
