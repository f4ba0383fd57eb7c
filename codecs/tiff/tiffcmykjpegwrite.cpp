/*
 * Compresses CMYK rows into an in-memory JPEG with libjpeg, turning library errors into a false
 * return through setjmp and longjmp. TiffEncodeCMYKJPEG sets up the silent error handler and the
 * compressor. Encode runs the whole compression inside its setjmp scope. The caller then copies
 * libjpeg's allocated buffer into out and frees it.
 */
#include "codecs/tiff/tiffcmykjpegwrite.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

// libjpeg reports errors by longjmp: the protected part touches only plain
// records, so no C++ destructor is skipped.
namespace {

struct TErr {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

// libjpeg's error_exit must not return; this one jumps back to the setjmp in Encode, which then
// returns false.
[[noreturn]] void ErrorExit(j_common_ptr c) { longjmp(reinterpret_cast<TErr*>(c->err)->jump, 1); }
void Silent(j_common_ptr, int) {}
void SilentOutput(j_common_ptr) {}

bool Encode(jpeg_compress_struct& c, TErr& err, int width, int height, int quality,
            const std::function<const uint8_t*(int)>& row, unsigned char** buffer, unsigned long* size) {
  if (setjmp(err.jump)) return false;
  jpeg_mem_dest(&c, buffer, size);
  c.image_width = JDIMENSION(width);
  c.image_height = JDIMENSION(height);
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  // After the defaults, the output colour space is forced to CMYK, so the four samples are stored
  // without a colour transform.
  jpeg_set_colorspace(&c, JCS_CMYK);
  c.write_Adobe_marker = FALSE;  // an Adobe marker would tell readers the samples are inverted
  c.write_JFIF_header = FALSE;
  // The quality is clamped, so 0 becomes 1 and 150 becomes 100; TRUE limits the quantization
  // tables to baseline values.
  jpeg_set_quality(&c, std::clamp(quality, 1, 100), TRUE);
  jpeg_start_compress(&c, TRUE);
  for (int y = 0; y < height; ++y) {
    JSAMPROW rows[1] = {const_cast<JSAMPROW>(row(y))};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  return true;
}

}  // namespace

bool TiffEncodeCMYKJPEG(int width, int height, int quality, const std::function<const uint8_t*(int)>& row,
                        std::vector<uint8_t>& out) {
  jpeg_compress_struct c{};
  TErr err{};
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.emit_message = Silent;
  err.pub.output_message = SilentOutput;
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool ok = Encode(c, err, width, height, quality, row, &buffer, &size);
  jpeg_destroy_compress(&c);
  if (ok && buffer) out.assign(buffer, buffer + size);
  // Freed on both paths, since jpeg_mem_dest may have allocated before an error; free of a null
  // pointer does nothing.
  std::free(buffer);
  return ok && buffer;
}
