#pragma once
// Imaging annotations of TIFF files (tag 32932): marks made by document-imaging
// software (lines, texts, embedded images), kept with the image and written
// back; they are not drawn.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TLXBitmap;

// One mark.
struct TLXImagingObject {
  TLXImagingObject();
  ~TLXImagingObject();
  TLXImagingObject(const TLXImagingObject&) = delete;
  TLXImagingObject& operator=(const TLXImagingObject&) = delete;

  static constexpr int kAttributeBytes = 164;
  // Mark type (bytes 0..3), bounds, colours, flags, a logical font whose first
  // field is the height (bytes 48..51), ...: kept byte for byte.
  std::array<uint8_t, kAttributeBytes> Attributes{};
  std::vector<std::pair<int32_t, int32_t>> Points;  // line marks (types 3, 4)
  std::string Text;                                 // text marks (types 7 to 10)
  std::unique_ptr<TLXBitmap> Image;                 // embedded-image marks (type 1)

  int32_t MarkType() const;
  int32_t FontHeight() const;
  void SetFontHeight(int32_t height);
};

class TLXImagingAnnot {
public:
  // Screen resolution the text heights are converted with.
  static constexpr int kScreenDpi = 96;

  int Count() const { return int(objects_.size()); }
  TLXImagingObject& Object(int index) { return *objects_[size_t(index)]; }
  const TLXImagingObject& Object(int index) const { return *objects_[size_t(index)]; }
  // Appends an empty mark and returns it.
  TLXImagingObject& Add();

  void ClearAnnotations() { objects_.clear(); }
  void AssignAnnotations(const TLXImagingAnnot* source);
  // Parses a tag's bytes; whatever lies outside them is not read. Replaces the store.
  void LoadAnnotations(const uint8_t* data, int64_t length);
  // The tag's bytes; empty for an empty store.
  std::vector<uint8_t> SaveAnnotations() const;

private:
  std::vector<std::unique_ptr<TLXImagingObject>> objects_;
};
