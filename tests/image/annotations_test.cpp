// The imaging-annotation store: the tag's block read and written, marks kept
// byte for byte, and blocks whose sizes run past their bytes.
#include "image/annotations.h"

#include <gtest/gtest.h>

#include "image/bitmap.h"
#include "platform/bytes.h"

namespace {

// The mark type goes little-endian into the first four attribute bytes, and every later byte is
// set to its own index, so a round trip shows whether all the bytes come back in order.
TLXImagingObject& AddMark(TLXImagingAnnot& a, int32_t type) {
  TLXImagingObject& o = a.Add();
  PutLE32(&o.Attributes[0], uint32_t(type));
  for (size_t i = 4; i < o.Attributes.size(); ++i) o.Attributes[i] = uint8_t(i);
  return o;
}

}  // namespace

TEST(ImagingAnnot, EmptyStoreSavesNothingAndHeaderOnlyLoadsEmpty) {
  TLXImagingAnnot a;
  // A store with no marks saves an empty block rather than a bare header.
  EXPECT_TRUE(a.SaveAnnotations().empty());
  const uint8_t header[8] = {0, 0, 0, 0, 1, 0, 0, 0};
  // The mark is added before loading so the test can show that loading replaces earlier content:
  // the 8-byte header leaves the store empty.
  AddMark(a, 3);
  a.LoadAnnotations(header, 8);
  EXPECT_EQ(a.Count(), 0);
}

TEST(ImagingAnnot, LineMarkRoundTrips) {
  TLXImagingAnnot a;
  TLXImagingObject& o = AddMark(a, 3);
  o.Points = {{10, 20}, {-5, 300}};
  const auto block = a.SaveAnnotations();
  TLXImagingAnnot b;
  b.LoadAnnotations(block.data(), int64_t(block.size()));
  ASSERT_EQ(b.Count(), 1);
  // The whole attribute array must match, not just the type.
  EXPECT_EQ(b.Object(0).Attributes, o.Attributes);
  EXPECT_EQ(b.Object(0).Points, o.Points);
}

TEST(ImagingAnnot, TextAndImageMarks) {
  TLXImagingAnnot a;
  TLXImagingObject& text = AddMark(a, 7);
  text.Text = "note";
  text.SetFontHeight(-12);
  TLXImagingObject& image = AddMark(a, 1);
  image.Image = std::make_unique<TLXBitmap>();
  image.Image->Allocate(3, 2, lx24RGB);
  image.Image->Scanline(1)[3] = 200;
  const auto block = a.SaveAnnotations();
  TLXImagingAnnot b;
  b.LoadAnnotations(block.data(), int64_t(block.size()));
  ASSERT_EQ(b.Count(), 2);
  EXPECT_EQ(b.Object(0).Text, "note");
  // Saved with resolution 72000 / 96 = 750: the height comes back as 72000 / 750 / 96 x 12 = 12.
  EXPECT_EQ(b.Object(0).FontHeight(), 12);
  ASSERT_TRUE(b.Object(1).Image);
  EXPECT_EQ(b.Object(1).Image->Width(), 3);
  EXPECT_EQ(b.Object(1).Image->Scanline(1)[3], 200);

  TLXImagingAnnot c;
  c.AssignAnnotations(&b);
  ASSERT_EQ(c.Count(), 2);
  // Assigning copies each mark's image: the copy has its own bitmap with the same pixels.
  EXPECT_NE(c.Object(1).Image.get(), b.Object(1).Image.get());
  EXPECT_EQ(c.Object(1).Image->Scanline(1)[3], 200);
}

TEST(ImagingAnnot, MarkOfTypeZeroIsDropped) {
  TLXImagingAnnot a;
  // The type-0 mark is left out of the loaded result, so only the type-4 mark remains at index 0.
  AddMark(a, 0);
  AddMark(a, 4).Points = {{1, 2}};
  const auto block = a.SaveAnnotations();
  TLXImagingAnnot b;
  b.LoadAnnotations(block.data(), int64_t(block.size()));
  ASSERT_EQ(b.Count(), 1);
  EXPECT_EQ(b.Object(0).MarkType(), 4);
}

TEST(ImagingAnnot, SizesPastTheBlockAndZeroFieldsAreHarmless) {
  TLXImagingAnnot a;
  AddMark(a, 3).Points = {{1, 2}, {3, 4}};
  AddMark(a, 8).Text = "t";
  auto block = a.SaveAnnotations();
  // Every 32-bit field in turn made huge, and every cut of the block.
  for (size_t at = 0; at + 4 <= block.size(); at += 4) {
    auto bad = block;
    // Each 4-byte-aligned field in turn is set to 0x7FFFFFF0 and then to 0. The loads only have to
    // return; their results are not checked.
    PutLE32(&bad[at], 0x7FFFFFF0);
    TLXImagingAnnot b;
    b.LoadAnnotations(bad.data(), int64_t(bad.size()));
    PutLE32(&bad[at], 0);
    b.LoadAnnotations(bad.data(), int64_t(bad.size()));
  }
  for (size_t n = 0; n < block.size(); ++n) {
    TLXImagingAnnot b;
    // Every prefix of the block must load without gaining marks beyond the two that were saved.
    b.LoadAnnotations(block.data(), int64_t(n));
    EXPECT_LE(b.Count(), 2);
  }
}
