// The TGA 2.0 extension area (author, date, job, key colour, aspect, gamma) and
// the footer that finds it. Offsets come from the file: the area is read only
// when it lies wholly inside the stream, and names stop at the field's end
// whether or not they carry their terminating zero.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include "codecs/common/bytes.h"
#include "codecs/tga/tga.h"
#include "io/params.h"
#include "platform/stream.h"

namespace {

constexpr char kSignature[] = "TRUEVISION-XFILE.";  // 17 characters, then "\0" in an 18-byte field
constexpr int kAuthorAt = 2, kDateAt = 367, kJobAt = 379, kKeyAt = 470, kAspectAt = 474, kGammaAt = 478;
constexpr int kNameField = 41;

using namespace std::chrono;
constexpr year_month_day kEpoch{year(1899), month(12), day(30)};

std::string FieldText(const uint8_t* field) {
  const uint8_t* end = std::find(field, field + kNameField, 0);
  return std::string(reinterpret_cast<const char*>(field), size_t(end - field));
}

void PutText(uint8_t* field, const std::string& text) {
  std::memcpy(field, text.data(), std::min<size_t>(text.size(), kNameField - 1));
}

// The stamp as days since 1899-12-30 with the time of day as the fraction;
// false for a stamp that is not a real moment.
bool StampDate(const uint8_t* p, double& date) {
  const unsigned mo = GetLE16(p), d = GetLE16(p + 2), y = GetLE16(p + 4);
  const unsigned h = GetLE16(p + 6), mi = GetLE16(p + 8), s = GetLE16(p + 10);
  if (mo == 0 || d == 0 || y == 0 || y >= 2500 || mo > 12 || d > 31 || h >= 24 || mi >= 60 || s >= 60) return false;
  const year_month_day ymd{year(int(y)), month(mo), day(d)};
  if (!ymd.ok()) return false;  // 30 February
  date = double((sys_days(ymd) - sys_days(kEpoch)).count()) + (h * 3600.0 + mi * 60.0 + s) / 86400.0;
  return true;
}

void PutStamp(uint8_t* p, double date) {
  if (!std::isfinite(date) || date < -693593 || date > 2958465) return;  // years 1 to 9999
  const double whole = std::floor(date);
  const int seconds = std::min(86399, int(std::nearbyint((date - whole) * 86400.0)));
  const year_month_day ymd{sys_days(kEpoch) + days(int64_t(whole))};
  PutLE16(p, unsigned(ymd.month()));
  PutLE16(p + 2, unsigned(ymd.day()));
  PutLE16(p + 4, uint32_t(int(ymd.year())));
  PutLE16(p + 6, uint32_t(seconds / 3600));
  PutLE16(p + 8, uint32_t(seconds / 60 % 60));
  PutLE16(p + 10, uint32_t(seconds % 60));
}

// A ratio in two 16-bit fields: the largest of the denominators 10000, 1000,
// 100, 10 and 1 whose numerator still fits (a gamma of 7.5 cannot be 75000 /
// 10000). Nothing (0 / 0, "not given") for values that are not positive.
void PutRatio(uint8_t* p, double value) {
  if (!(value > 0)) return;
  uint32_t den = 10000;
  while (den > 1 && value * den > 65535) den /= 10;
  PutLE16(p, uint32_t(std::min(65535.0, std::trunc(value * den))));
  PutLE16(p + 2, den);
}

bool Ratio(const uint8_t* p, double& value) {
  const unsigned num = GetLE16(p), den = GetLE16(p + 2);
  if (num == 0 || den == 0) return false;
  value = double(num) / den;
  return true;
}

}  // namespace

void TGAReadExtension(TStream& stream, int64_t start, TIOParamsVals& params) {
  params.TGAAuthor.clear();
  params.TGAImageName.clear();
  params.TGADate = IOTodayDate();
  params.TGABackground = TRGB{};
  params.TGAAspectRatio = 1.0;
  params.TGAGamma = 2.2;
  const int64_t size = stream.Size();
  if (size - start < 18 + kTGAFooterSize) return;
  uint8_t footer[kTGAFooterSize];
  stream.SetPosition(size - kTGAFooterSize);
  if (stream.Read(footer, kTGAFooterSize) != kTGAFooterSize) return;
  if (std::strncmp(reinterpret_cast<const char*>(footer + 8), kSignature, sizeof kSignature) != 0) return;
  const int64_t offset = GetLE32(footer);
  if (offset == 0 || offset > size - start - kTGAExtensionSize) return;
  uint8_t area[kTGAExtensionSize];
  stream.SetPosition(start + offset);
  if (stream.Read(area, kTGAExtensionSize) != kTGAExtensionSize) return;
  params.TGAAuthor = FieldText(area + kAuthorAt);
  params.TGAImageName = FieldText(area + kJobAt);
  StampDate(area + kDateAt, params.TGADate);
  params.TGABackground = TRGB{area[kKeyAt + 3], area[kKeyAt + 2], area[kKeyAt + 1]};
  Ratio(area + kAspectAt, params.TGAAspectRatio);
  Ratio(area + kGammaAt, params.TGAGamma);
}

void TGAMakeExtension(const TIOParamsVals& params, uint8_t (&area)[kTGAExtensionSize]) {
  std::memset(area, 0, sizeof area);
  PutLE16(area, kTGAExtensionSize);
  PutText(area + kAuthorAt, params.TGAAuthor);
  PutText(area + kJobAt, params.TGAImageName);
  PutStamp(area + kDateAt, params.TGADate);
  area[kKeyAt + 1] = params.TGABackground.r;
  area[kKeyAt + 2] = params.TGABackground.g;
  area[kKeyAt + 3] = params.TGABackground.b;
  PutRatio(area + kAspectAt, params.TGAAspectRatio);
  PutRatio(area + kGammaAt, params.TGAGamma);
}

void TGAMakeFooter(uint32_t extensionOffset, uint8_t (&footer)[kTGAFooterSize]) {
  std::memset(footer, 0, sizeof footer);
  PutLE32(footer, extensionOffset);
  std::memcpy(footer + 8, kSignature, sizeof kSignature);
}
