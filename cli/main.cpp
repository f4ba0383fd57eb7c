// quelmar-cli: the converter's engine without a window, for batch use.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/model/converter.h"
#include "cli/exifinfo.h"
#include "platform/files.h"
#include "app/model/talvexengine.h"
#include "image/types.h"
#include "io/controller.h"
#include "io/formattable.h"
#include "io/params.h"
#include "proc/resample.h"
#include "proc/talvexproc.h"
#include "view/view.h"

// Usage() prints this, then the writable extensions taken from the format table, then kUsageTail,
// so the list printed between them always comes from the same table the writers do.
static const char kUsage[] =
    "Usage:\n"
    "  quelmar-cli convert INPUT OUTPUT.ico [--size 64|32|16|WxH] [--depth 32|24|8|4|1|0]\n"
    "                      [--bits-per-sample 1-8]\n"
    "  quelmar-cli convert INPUT OUTPUT.ico --icon-sizes 16,32,48,256 [--depth D]\n"
    "                      [--bits-per-sample 1-8]\n"
    "  quelmar-cli convert INPUT OUTPUT.EXT [--resize WxH] [--filter NAME]\n"
    "  (any convert: [--image N] takes image N of a multi-image INPUT, from 0)\n"
    "  quelmar-cli convert INPUT OUTPUT.tif [--compression none|lzw|packbits|g3|g3-2d|g4|jpeg]\n"
    "  quelmar-cli info FILE\n"
    "  quelmar-cli --help\n"
    "\n"
    "convert to .ico writes the icon the converter window writes with the same settings\n"
    "(defaults: 32x32, 32 bits, 8 bits per sample). --depth 0 lets --bits-per-sample decide.\n"
    "--icon-sizes puts up to 16 images into one icon; an entry is N or WxH.\n"
    "Any other extension picks the writer; --resize resamples first with --filter (default\n"
    "fastlinear): none triangle hermite bell bspline lanczos3 mitchell nearest linear\n"
    "fastlinear bilinear bicubic.\n";
static const char kUsageTail[] =
    "info prints what reading the file's parameters learns; frames is its image count.\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 bad usage.\n";

namespace {

// The extensions the format table has writers for, e.g. "bmp, dib, rle, png".
std::string WritableList() {
  std::string list;
  // The first extension gets no prefix and each later one gets ", ".
  for (const std::string& e : IOWritableExtensions()) list += (list.empty() ? "" : ", ") + e;
  return list;
}

std::string Usage() {
  return std::string(kUsage) + "Writable extensions: " + WritableList() + ".\n" + kUsageTail;
}

// Thrown by argument parsing; main catches it, prints its text followed by the full usage, and
// exits with 2, apart from Fail's status 1.
struct TUsageError {
  std::string text;
};

struct TSize {
  int width = 0, height = 0;
};

// Failure of the job itself: one line on stderr, exit status 1.
void Fail(const std::string& subject, const std::string& what) {
  std::fprintf(stderr, "quelmar-cli: %s: %s\n", subject.c_str(), what.c_str());
}

// Accepts plain decimal digits only: no sign, no spaces, nothing empty. At most 9 digits, so
// 999999999 is the largest value and int cannot overflow; "007" gives 7.
std::optional<int> ParseNumber(const std::string& text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// "N" (a square) or "WxH", each side 1..kMaxCustomIconSide.
TSize ParseSize(const std::string& text, const char* option) {
  // Either 'x' or 'X' splits the text. Without one, the single number is both sides ("48" gives
  // 48x48); "64x32" gives 64 by 32; "x32" fails because its width part is empty.
  const size_t x = text.find_first_of("xX");
  std::optional<int> w = ParseNumber(x == std::string::npos ? text : text.substr(0, x));
  std::optional<int> h = x == std::string::npos ? w : ParseNumber(text.substr(x + 1));
  if (!w || !h || *w < 1 || *h < 1 || *w > kMaxCustomIconSide || *h > kMaxCustomIconSide)
    throw TUsageError{std::string(option) + ": expected N or WxH with sides 1.." +
                      std::to_string(kMaxCustomIconSide) + ", got '" + text + "'"};
  return {*w, *h};
}

// ParseFilter turns a name's index here into the TResampleFilter value ("none" is 0, "bicubic"
// 11), so this order is the order of that enum.
const char* const kFilterNames[] = {"none",   "triangle", "hermite",    "bell",
                                    "bspline", "lanczos3", "mitchell",   "nearest",
                                    "linear",  "fastlinear", "bilinear", "bicubic"};

TResampleFilter ParseFilter(const std::string& text) {
  for (size_t i = 0; i < std::size(kFilterNames); ++i)
    if (text == kFilterNames[i]) return TResampleFilter(i);
  throw TUsageError{"--filter: unknown filter '" + text + "'"};
}

// ASCII-only lowercasing, so ".ICO" and ".ico" compare equal.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// An empty optional means the option was not given; Convert supplies the defaults.
struct TConvertOptions {
  std::string input, output;
  std::optional<TSize> size;
  std::vector<TSize> iconSizes;
  std::optional<int> depth, bitsPerSample;
  std::optional<TSize> resize;
  std::optional<TResampleFilter> filter;
  int image = 0;  // --image: which image of a multi-image input, from 0
  std::optional<int> tiffCompression;  // --compression: the record's TIFFCompression
};

// --compression's names and their TIFFCompression codes.
int ParseTIFFCompression(const std::string& v) {
  static const std::pair<const char*, int> kNames[] = {{"none", 0}, {"g3", 2},  {"g3-2d", 3},   {"g4", 4},
                                                       {"lzw", 5},  {"jpeg", 7}, {"packbits", 8}};
  for (const auto& [name, code] : kNames)
    if (v == name) return code;
  throw TUsageError{"--compression: expected none, lzw, packbits, g3, g3-2d, g4 or jpeg, got '" + v + "'"};
}

TConvertOptions ParseConvert(const std::vector<std::string>& args) {
  TConvertOptions o;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Consumes the next argument by advancing i, so the loop does not see it again; an option
    // given last throws.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw TUsageError{a + " needs a value"};
      return args[++i];
    };
    if (a == "--size") {
      o.size = ParseSize(value(), "--size");
    } else if (a == "--icon-sizes") {
      const std::string list = value();
      size_t start = 0;
      // The <= bound makes a trailing or doubled comma yield an empty entry that ParseSize
      // rejects. Trace "16,32": "16", then start 3, no comma so "32", then start 6 ends the loop.
      while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        o.iconSizes.push_back(ParseSize(list.substr(start, comma - start), "--icon-sizes"));
        start = comma + 1;
      }
      // The count limit is checked after every entry has been parsed.
      if (o.iconSizes.size() > size_t(kIconEntries))
        throw TUsageError{"--icon-sizes: at most " + std::to_string(kIconEntries) + " sizes"};
    } else if (a == "--depth") {
      const std::string& v = value();
      std::optional<int> d = ParseNumber(v);
      if (!d || !(*d == 32 || *d == 24 || *d == 8 || *d == 4 || *d == 1 || *d == 0))
        throw TUsageError{"--depth: expected 32, 24, 8, 4, 1 or 0, got '" + v + "'"};
      o.depth = *d;
    } else if (a == "--bits-per-sample") {
      const std::string& v = value();
      std::optional<int> b = ParseNumber(v);
      if (!b || *b < 1 || *b > 8) throw TUsageError{"--bits-per-sample: expected 1..8, got '" + v + "'"};
      o.bitsPerSample = *b;
    } else if (a == "--resize") {
      const std::string& v = value();
      const size_t x = v.find_first_of("xX");
      // Unlike ParseSize, a bare N is refused: both sides need the 'x'. CheckedImageBytes must
      // also accept a 32-bit image of that size.
      std::optional<int> w = x == std::string::npos ? std::nullopt : ParseNumber(v.substr(0, x));
      std::optional<int> h = x == std::string::npos ? std::nullopt : ParseNumber(v.substr(x + 1));
      if (!w || !h || *w < 1 || *h < 1 || !CheckedImageBytes(*w, *h, 32))
        throw TUsageError{"--resize: expected WxH of a sensible size, got '" + v + "'"};
      o.resize = TSize{*w, *h};
    } else if (a == "--filter") {
      o.filter = ParseFilter(value());
    } else if (a == "--compression") {
      o.tiffCompression = ParseTIFFCompression(value());
    } else if (a == "--image") {
      const std::string& v = value();
      const std::optional<int> n = ParseNumber(v);
      if (!n) throw TUsageError{"--image: expected an image number from 0, got '" + v + "'"};
      o.image = *n;
    } else if (a.size() > 1 && a[0] == '-') {
      throw TUsageError{"unknown option " + a};
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) throw TUsageError{"convert needs INPUT and OUTPUT"};
  o.input = positional[0];
  o.output = positional[1];
  // Icon-only options and resize options are checked against the output's extension only after
  // every argument has been read, so their order on the command line does not matter.
  const bool ico = Lower(ExtractFileExt(o.output)) == ".ico";
  if (o.size && !o.iconSizes.empty()) throw TUsageError{"--size and --icon-sizes exclude each other"};
  if (ico && (o.resize || o.filter)) throw TUsageError{"--resize and --filter are for non-icon outputs"};
  if (!ico && (o.size || !o.iconSizes.empty() || o.depth || o.bitsPerSample))
    throw TUsageError{"--size, --icon-sizes, --depth and --bits-per-sample are for .ico outputs"};
  const std::string ext = Lower(ExtractFileExt(o.output));
  if (o.tiffCompression && ext != ".tif" && ext != ".tiff")
    throw TUsageError{"--compression is for .tif outputs"};
  return o;
}

// Loads as the window does: a controller attached to the view, its record kept apart
// from the one the icon writer reads.
// Picks image `image` of the input through its format row's ImageIndex field;
// false (said why) when the file has no such image.
bool ChooseImage(TTalvexIO& loader, const std::string& input, int image) {
  // Image 0 needs no probe; the reader's default image is loaded.
  if (image == 0) return true;
  const TIOFormat* row = IOFormatRowForExtension(ExtractFileExt(input), iorLoadByExtension);
  TTalvexIO probe;
  probe.ReadParamsFile(input);
  // Only formats whose row has an ImageIndex field are counted, by a parameters-only read; the
  // others count as 1, so any image above 0 fails. A count of 0 skips the check.
  const int count = row && row->ImageIndex ? probe.ImageCount() : 1;
  if (count > 0 && image >= count) {
    Fail(input, "no image " + std::to_string(image) + ": the file holds " + std::to_string(count) +
                    (count == 1 ? " image" : " images") + ", counted from 0");
    return false;
  }
  // Reached only with a row that has ImageIndex, since otherwise count is 1 and any image above 0
  // returned false above; the member pointer sets that format's own image field.
  loader.Params().*(row->ImageIndex) = image;
  return true;
}

bool Load(TTalvexView& view, TTalvexIO& loader, const std::string& input, int image) {
  // Addresses are no files: the address loader says whether they load.
  if (!IOFormatRowForName(input) && !FileExists(input)) {
    Fail(input, "file not found");
    return false;
  }
  AttachControllerToView(loader, view);
  loader.Params().EXIFAutoOrient = true;  // phone photos converted upright
  if (!ChooseImage(loader, input, image)) return false;
  loader.LoadFile(input);
  // Failure is any of three signs: the abort flag, no bitmap on the view, or an empty one.
  if (loader.AbortFlag || view.Bitmap() == nullptr || view.Bitmap()->IsEmpty()) {
    Fail(input, image ? "image " + std::to_string(image) + " cannot be read" : "not an image, or a damaged one");
    return false;
  }
  return true;
}

// The icon road needs no more pixels than its largest icon: a reader that can
// decode a reduced resolution level (JPEG 2000) gives the smallest one that
// still covers it.
void AskForIconSizedLoad(TIOParamsVals& p, const TConvertOptions& o) {
  // Takes the largest width and the largest height separately: sizes 16x16, 256x128 and 64x200 ask
  // for 256 x 200. Without --icon-sizes the single --size, or 32x32, is used, the same default
  // Convert writes.
  std::vector<TSize> sizes = o.iconSizes;
  if (sizes.empty()) sizes.push_back(o.size.value_or(TSize{32, 32}));
  int w = 0, h = 0;
  for (const TSize& s : sizes) w = std::max(w, s.width), h = std::max(h, s.height);
  p.Width = w;
  p.Height = h;
  p.J2KScale = 0;
}

int Convert(const TConvertOptions& o) {
  TTalvexView view;
  TTalvexIO loader;
  // Must happen before Load, because the size hint has to be in the loader's record when the
  // reader runs.
  if (Lower(ExtractFileExt(o.output)) == ".ico") AskForIconSizedLoad(loader.Params(), o);
  if (!Load(view, loader, o.input, o.image)) return 1;
  // Output settings go into the view's controller record, not the loader's, because the writers
  // read that record.
  TTalvexIO* out = view.ViewIO();
  if (Lower(ExtractFileExt(o.output)) == ".ico") {
    // The create-icon command's fields, with its defaults.
    TIOParamsVals& p = out->Params();
    // Defaults match the usage text: 32x32, 32 bits, 8 bits per sample.
    const int depth = o.depth.value_or(32);
    if (o.iconSizes.empty()) {
      const TSize s = o.size.value_or(TSize{32, 32});
      p.IconSizes[0] = {s.width, s.height};
      p.IconBitCounts[0] = depth;
    } else {
      // Entries past the given count are left as the record already holds them.
      for (size_t i = 0; i < o.iconSizes.size(); ++i) {
        p.IconSizes[i] = {o.iconSizes[i].width, o.iconSizes[i].height};
        p.IconBitCounts[i] = depth;
      }
    }
    p.BitsPerSample = o.bitsPerSample.value_or(8);
    out->SaveIconFile(o.output);
  } else {
    if (o.resize) {
      TTalvexProc* proc = view.ViewProc();
      proc->AutoUndo = false;
      proc->Resample(o.resize->width, o.resize->height, o.filter.value_or(rfFastLinear));
    }
    if (o.tiffCompression) {
      // The fax codings take a bilevel page; JPEG and the others full colour.
      TIOParamsVals& p = out->Params();
      // Codes 1 to 4 are the fax codings and get a 1-bit, 1-sample page with photometric 0; JPEG
      // (7) gets 8 bits times 3 samples with photometric 2; none, LZW and PackBits keep the loaded
      // layout.
      const bool fax = *o.tiffCompression >= 1 && *o.tiffCompression <= 4;
      p.TIFFCompression = uint8_t(*o.tiffCompression);
      if (fax) p.BitsPerSample = 1, p.SamplesPerPixel = 1, p.TIFFPhotometric = 0;
      else if (*o.tiffCompression == 7) p.BitsPerSample = 8, p.SamplesPerPixel = 3, p.TIFFPhotometric = 2;
    }
    out->SaveFile(o.output);
  }
  // A failed write is told apart: an empty extension, or one missing from the writable list
  // (entries without the dot, hence substr(1)), is reported as having no writer; anything else as
  // a write failure.
  if (out->AbortFlag) {
    const std::string ext = Lower(ExtractFileExt(o.output));
    const auto writable = IOWritableExtensions();
    if (ext.empty() || std::find(writable.begin(), writable.end(), ext.substr(1)) == writable.end())
      Fail(o.output, "no writer for this extension (writable: " + WritableList() + ")");
    else
      Fail(o.output, "write failed (the data could not be written)");
    return 1;
  }
  return 0;
}

// Reads parameters only, without decoding pixels; a FileType of 0 is reported as not an image.
int Info(const std::string& file) {
  if (!FileExists(file)) {
    Fail(file, "file not found");
    return 1;
  }
  TTalvexIO io;
  io.ReadParamsFile(file);
  TIOParamsVals& p = io.Params();
  if (p.FileType == 0) {
    Fail(file, "not an image, or a damaged one");
    return 1;
  }
  int width = p.Width, height = p.Height;
  // For JPEG, a positive JPEGOriginalWidth replaces Width and Height as the dimensions printed.
  if (p.FileType == ioJPEG && p.JPEGOriginalWidth > 0) {
    width = p.JPEGOriginalWidth;
    height = p.JPEGOriginalHeight;
  }
  // The images its reader counted, for formats that hold several (a row with ImageIndex).
  const TIOFormat* row = IOFormatRow(p.FileType);
  // Multi-image formats show their image count when it is above 1; every other case, a count of 0
  // included, shows 1.
  const int frames = row && row->ImageIndex && io.ImageCount() > 1 ? io.ImageCount() : 1;
  std::string format = p.DescriptiveName();
  // A format without a descriptive name is shown by its numeric type, e.g. "type 12".
  if (format.empty()) format = "type " + std::to_string(p.FileType);
  std::printf("format: %s\n", format.c_str());
  std::printf("width: %d\nheight: %d\n", width, height);
  std::printf("bits per sample: %d\nsamples per pixel: %d\n", p.BitsPerSample, p.SamplesPerPixel);
  std::printf("resolution: %d x %d dpi\n", p.DpiX(), p.DpiY());
  std::printf("frames: %d\n", frames);
  PrintEXIFFields(p);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Help is looked for in every argument first, so "--help" anywhere prints the usage and exits 0
  // before any other check.
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& a : args)
    if (a == "--help" || a == "-h") {
      std::fputs(Usage().c_str(), stdout);
      return 0;
    }
  try {
    if (args.empty()) throw TUsageError{"no command given"};
    const std::string command = args[0];
    // The command word is removed, so ParseConvert sees only its own arguments.
    args.erase(args.begin());
    if (command == "convert") return Convert(ParseConvert(args));
    if (command == "info") {
      if (args.size() != 1) throw TUsageError{"info needs exactly one FILE"};
      return Info(args[0]);
    }
    throw TUsageError{"unknown command '" + command + "'"};
  } catch (const TUsageError& e) {
    std::fprintf(stderr, "quelmar-cli: %s\n%s", e.text.c_str(), Usage().c_str());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quelmar-cli: %s\n", e.what());
    return 1;
  }
}
