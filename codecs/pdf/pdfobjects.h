#pragma once
// The PDF object model of the PDF writer: numbered objects that write their own
// text, and the helpers that build the catalog, page tree and pages and write
// the header, the objects, the cross-reference table and the trailer.
//
// A document is a TLXPDFObjectList that owns its objects; object n is the n-th
// of the list (1-based). Objects that other objects point to are reached
// through TLXPDFRefObject ("n 0 R"), so every object has exactly one owner: the
// list, or the array or dictionary that holds it.
//
// Everything is written through a TByteWriter (the checked write): a short
// write sets AbortFlag. Offsets are kept as 64-bit stream positions;
// WriteTrailer refuses a document whose cross-reference table would need an
// offset past 4 GiB.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TByteWriter;

class TLXPDFObject {
public:
  virtual ~TLXPDFObject() = default;
  // Records the writer's position as FileOffset, then writes the object's text.
  void WriteTo(TByteWriter& w);

  int32_t ObjectNumber = 0;  // 0 until added to a document list
  int64_t FileOffset = 0;    // position of the object's last writing
  // Marks an object the document keeps a handle to besides its list (the
  // resources dictionary). Ownership is the list's unique_ptr in any case.
  bool Shared = false;

protected:
  virtual void WriteText(TByteWriter& w) const = 0;
};

using TLXPDFObjectPtr = std::unique_ptr<TLXPDFObject>;
using TLXPDFObjectList = std::vector<TLXPDFObjectPtr>;

class TLXPDFRefObject : public TLXPDFObject {
public:
  TLXPDFRefObject(int32_t number, int32_t generation) : Number(number), Generation(generation) {}
  int32_t Number, Generation;

protected:
  void WriteText(TByteWriter& w) const override;
};

class TLXPDFBooleanObject : public TLXPDFObject {
public:
  explicit TLXPDFBooleanObject(bool value) : Value(value) {}
  bool Value;

protected:
  void WriteText(TByteWriter& w) const override;
};

class TLXPDFNumericObject : public TLXPDFObject {
public:
  explicit TLXPDFNumericObject(double value) : Value(value) {}
  double Value;

protected:
  void WriteText(TByteWriter& w) const override;
};

class TLXPDFStringObject : public TLXPDFObject {
public:
  explicit TLXPDFStringObject(std::string text) : Text(std::move(text)) {}
  std::string Text;

protected:
  void WriteText(TByteWriter& w) const override;
};

class TLXPDFNameObject : public TLXPDFObject {
public:
  explicit TLXPDFNameObject(std::string name) : Name(std::move(name)) {}
  std::string Name;

protected:
  void WriteText(TByteWriter& w) const override;
};

class TLXPDFArrayObject : public TLXPDFObject {
public:
  TLXPDFArrayObject() = default;
  TLXPDFObjectList Elements;
  TLXPDFObject* Add(TLXPDFObjectPtr element);

protected:
  void WriteText(TByteWriter& w) const override;
};

class TLXPDFDictionaryObject : public TLXPDFObject {
public:
  TLXPDFDictionaryObject() = default;
  // Appends (key, value); keys are written as they stand after "/".
  TLXPDFObject* AddEntry(const std::string& key, TLXPDFObjectPtr value);
  // Puts the entry at position index (0 = first).
  TLXPDFObject* InsertEntry(size_t index, const std::string& key, TLXPDFObjectPtr value);
  // Replaces the value of key, or appends the entry when there is none.
  TLXPDFObject* SetEntry(const std::string& key, TLXPDFObjectPtr value);
  // The value of key, or nullptr.
  TLXPDFObject* Find(const std::string& key) const;
  size_t Count() const { return entries_.size(); }
  const std::string& KeyAt(size_t i) const { return entries_[i].first; }

protected:
  void WriteText(TByteWriter& w) const override;

private:
  std::vector<std::pair<std::string, TLXPDFObjectPtr>> entries_;
};

class TLXPDFStreamObject : public TLXPDFObject {
public:
  TLXPDFStreamObject();
  TLXPDFStreamObject(const void* data, size_t length);
  explicit TLXPDFStreamObject(std::vector<uint8_t> data);
  TLXPDFDictionaryObject& Dictionary() { return *dictionary_; }
  std::vector<uint8_t> Data;

protected:
  // The dictionary with "Length" = the data's size, then the data between
  // "stream" and "endstream".
  void WriteText(TByteWriter& w) const override;

private:
  std::unique_ptr<TLXPDFDictionaryObject> dictionary_;
};

// Shorthands for values.
TLXPDFObjectPtr PDFName(const std::string& name);
TLXPDFObjectPtr PDFNumber(double value);
TLXPDFObjectPtr PDFRef(int32_t number);
TLXPDFObjectPtr PDFBool(bool value);
TLXPDFObjectPtr PDFString(const std::string& text);

// Appends the object to the list; its number becomes the list's new count.
template <class T>
T* AddObject(TLXPDFObjectList& list, std::unique_ptr<T> object) {
  T* raw = object.get();
  list.push_back(std::move(object));
  raw->ObjectNumber = int32_t(list.size());
  return raw;
}

// "%PDF-1.4" and the binary-marker comment line.
void WriteHeader(TByteWriter& w);
// Each object as "n 0 obj", its text, "endobj"; records the offsets.
void WriteObjects(TByteWriter& w, TLXPDFObjectList& list);
// The cross-reference table, the trailer ("/Root 1 0 R", "/Info" = info),
// "startxref" and "%%EOF". False (and nothing written) when an offset does not
// fit the table's 32-bit range.
bool WriteTrailer(TByteWriter& w, const TLXPDFObjectList& list, const TLXPDFObject& info);

TLXPDFDictionaryObject* AddCatalog(TLXPDFObjectList& list);
// The page tree over pages; each page gets its Parent, the catalog (the list's
// first object) its Pages.
TLXPDFDictionaryObject* AddPageTree(TLXPDFObjectList& list, const std::vector<TLXPDFDictionaryObject*>& pages);
TLXPDFDictionaryObject* AddPage(TLXPDFObjectList& list, std::vector<TLXPDFDictionaryObject*>& pages,
                                const TLXPDFObject* resources, int32_t contentsNumber,
                                std::unique_ptr<TLXPDFArrayObject> mediaBox);

// Prepends character until text has the given length.
std::string PadLeft(std::string text, size_t length, char character);
// The number in its shortest decimal form (at most 15 significant digits,
// never an exponent, a period as separator whatever the locale).
std::string PDFNumberText(double value);
