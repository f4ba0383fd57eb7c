/*
 * Each object type writes its own PDF syntax through the TByteWriter, and containers call WriteTo
 * on their children, so nested values come out inline. Documents are assembled by appending
 * objects with AddObject, so object numbers follow list order. The catalog must be added first,
 * because AddPageTree and WriteTrailer both treat object 1 as the catalog. WriteHeader,
 * WriteObjects and WriteTrailer must run in that order on one writer, since the trailer needs the
 * offsets that WriteObjects records.
 */
#include "codecs/pdf/pdfobjects.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "codecs/common/bytewriter.h"

namespace {

void Put(TByteWriter& w, std::string_view text) { w.Put(text.data(), int64_t(text.size())); }

// Characters that end a name or start another token: written as #xx inside a
// name, like every byte outside "!".."~" and "#" itself.
bool NeedsNameEscape(uint8_t c) {
  if (c < '!' || c > '~') return true;
  return std::string_view("#()<>[]{}/%").find(char(c)) != std::string_view::npos;
}

}  // namespace

void TLXPDFObject::WriteTo(TByteWriter& w) {
  // For a nested value this is only its position inside the parent's text; WriteObjects overwrites
  // it for top-level objects.
  FileOffset = w.Position();
  WriteText(w);
}

void TLXPDFRefObject::WriteText(TByteWriter& w) const {
  Put(w, std::to_string(Number) + " " + std::to_string(Generation) + " R");
}

void TLXPDFBooleanObject::WriteText(TByteWriter& w) const { Put(w, Value ? "true" : "false"); }

void TLXPDFNumericObject::WriteText(TByteWriter& w) const { Put(w, PDFNumberText(Value)); }

void TLXPDFStringObject::WriteText(TByteWriter& w) const {
  std::string out = "(";
  out.reserve(Text.size() + 2);
  // Backslash escapes keep parentheses balanced and control characters visible. Other bytes,
  // including those above 127, pass unchanged, so "a(b)" is written as (a\(b\)).
  for (char c : Text) {
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '(': out += "\\("; break;
      case ')': out += "\\)"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  out += ')';
  Put(w, out);
}

void TLXPDFNameObject::WriteText(TByteWriter& w) const {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "/";
  for (char ch : Name) {
    const auto c = uint8_t(ch);
    if (NeedsNameEscape(c)) {
      out += '#';
      // Two uppercase hex digits of the byte follow, so a space becomes #20 and "#" itself becomes
      // #23.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  Put(w, out);
}

TLXPDFObject* TLXPDFArrayObject::Add(TLXPDFObjectPtr element) {
  Elements.push_back(std::move(element));
  return Elements.back().get();
}

void TLXPDFArrayObject::WriteText(TByteWriter& w) const {
  // Each element is followed by a space, so two names come out as "[/A /B ]".
  w.Put8('[');
  for (const auto& e : Elements) {
    e->WriteTo(w);
    w.Put8(' ');
  }
  w.Put8(']');
}

TLXPDFObject* TLXPDFDictionaryObject::AddEntry(const std::string& key, TLXPDFObjectPtr value) {
  entries_.emplace_back(key, std::move(value));
  return entries_.back().second.get();
}

TLXPDFObject* TLXPDFDictionaryObject::InsertEntry(size_t index, const std::string& key, TLXPDFObjectPtr value) {
  if (index > entries_.size()) index = entries_.size();
  auto it = entries_.emplace(entries_.begin() + std::ptrdiff_t(index), key, std::move(value));
  return it->second.get();
}

TLXPDFObject* TLXPDFDictionaryObject::SetEntry(const std::string& key, TLXPDFObjectPtr value) {
  // A linear search keeps the entry in place, so a replaced value is written where its key first
  // appeared.
  for (auto& [k, v] : entries_)
    if (k == key) {
      v = std::move(value);
      return v.get();
    }
  return AddEntry(key, std::move(value));
}

TLXPDFObject* TLXPDFDictionaryObject::Find(const std::string& key) const {
  for (const auto& [k, v] : entries_)
    if (k == key) return v.get();
  return nullptr;
}

void TLXPDFDictionaryObject::WriteText(TByteWriter& w) const {
  Put(w, "<< ");
  for (const auto& [k, v] : entries_) {
    w.Put8('/');
    Put(w, k);
    w.Put8(' ');
    v->WriteTo(w);
    w.Put8('\n');
  }
  Put(w, ">>");
}

TLXPDFStreamObject::TLXPDFStreamObject() : dictionary_(std::make_unique<TLXPDFDictionaryObject>()) {
  // Length goes in first, with a placeholder value, so it keeps a fixed place; WriteText replaces
  // the value with the real size.
  dictionary_->AddEntry("Length", PDFNumber(0));
}

TLXPDFStreamObject::TLXPDFStreamObject(const void* data, size_t length) : TLXPDFStreamObject() {
  const auto* p = static_cast<const uint8_t*>(data);
  Data.assign(p, p + length);
}

TLXPDFStreamObject::TLXPDFStreamObject(std::vector<uint8_t> data) : TLXPDFStreamObject() {
  Data = std::move(data);
}

void TLXPDFStreamObject::WriteText(TByteWriter& w) const {
  // Length is refreshed at every write, so it matches Data even after Data changes. SetEntry finds
  // the existing entry, so its position is kept. This const method can change the dictionary
  // because only the pointer is const.
  dictionary_->SetEntry("Length", PDFNumber(double(Data.size())));
  dictionary_->WriteTo(w);
  Put(w, "\nstream\n");
  w.Put(Data.data(), int64_t(Data.size()));
  Put(w, "\nendstream");
}

TLXPDFObjectPtr PDFName(const std::string& name) { return std::make_unique<TLXPDFNameObject>(name); }
TLXPDFObjectPtr PDFNumber(double value) { return std::make_unique<TLXPDFNumericObject>(value); }
TLXPDFObjectPtr PDFRef(int32_t number) { return std::make_unique<TLXPDFRefObject>(number, 0); }
TLXPDFObjectPtr PDFBool(bool value) { return std::make_unique<TLXPDFBooleanObject>(value); }
TLXPDFObjectPtr PDFString(const std::string& text) { return std::make_unique<TLXPDFStringObject>(text); }

std::string PadLeft(std::string text, size_t length, char character) {
  if (text.size() < length) text.insert(0, length - text.size(), character);
  return text;
}

std::string PDFNumberText(double value) {
  if (!std::isfinite(value)) return "0";
  // Rounded to 15 significant digits first, so that 0.1 + 0.2 gives 0.3.
  char rounded[48];
  // Scientific form with precision 14 means one digit before the point and 14 after, so 15
  // significant digits in all.
  const auto e = std::to_chars(rounded, rounded + sizeof rounded, value, std::chars_format::scientific, 14);
  double v = value;
  std::from_chars(rounded, e.ptr, v, std::chars_format::scientific);
  if (v == 0) v = 0;  // no "-0"
  char out[400];
  // Fixed form without a precision gives the shortest text that reads back as v, never with an
  // exponent; for example, 1e20 becomes "100000000000000000000". The 400-byte buffer holds the 309
  // integer digits of the largest double.
  const auto r = std::to_chars(out, out + sizeof out, v, std::chars_format::fixed);
  return std::string(out, r.ptr);
}

void WriteHeader(TByteWriter& w) {
  // The second line is a comment of bytes above 127 that tells file tools the
  // document holds binary data.
  static const uint8_t kHeader[] = {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n', '%', 0xC8, 0xD2, 0xF0, 0xFE, '\n'};
  w.Put(kHeader, sizeof kHeader);
}

void WriteObjects(TByteWriter& w, TLXPDFObjectList& list) {
  for (auto& object : list) {
    // The position is captured before the "n 0 obj" line, because the cross-reference table must
    // point at the start of that line, not at the object's text.
    const int64_t at = w.Position();
    Put(w, std::to_string(object->ObjectNumber) + " 0 obj\n");
    object->WriteTo(w);
    Put(w, "\nendobj\n");
    object->FileOffset = at;
  }
}

bool WriteTrailer(TByteWriter& w, const TLXPDFObjectList& list, const TLXPDFObject& info) {
  // Offsets are checked before anything is written, so a refused document gets no partial table.
  constexpr int64_t kMaxOffset = 0xFFFFFFFFll;
  const int64_t p = w.Position();
  if (p > kMaxOffset) return false;
  for (const auto& object : list)
    if (object->FileOffset < 0 || object->FileOffset > kMaxOffset) return false;
  // Size counts object 0, the free-list head written first, so a list of 5 objects gives /Size 6.
  const std::string size = std::to_string(list.size() + 1);
  std::string text = "xref\n0 " + size + "\n0000000000 65535 f \n";
  text.reserve(text.size() + list.size() * 20 + 128);
  // Each entry is exactly 20 bytes: a ten-digit offset, a space, generation 00000, a space, n, a
  // space and a newline. Entries follow list order, which matches object numbers because AddObject
  // numbers objects by position.
  for (const auto& object : list) text += PadLeft(std::to_string(object->FileOffset), 10, '0') + " 00000 n \n";
  text += "trailer\n<< /Size " + size + "\n/Root 1 0 R\n/Info " + std::to_string(info.ObjectNumber) +
          " 0 R\n>>\nstartxref\n" + std::to_string(p) + "\n%%EOF\n";
  Put(w, text);
  return true;
}

TLXPDFDictionaryObject* AddCatalog(TLXPDFObjectList& list) {
  auto catalog = std::make_unique<TLXPDFDictionaryObject>();
  catalog->AddEntry("Type", PDFName("Catalog"));
  return AddObject(list, std::move(catalog));
}

TLXPDFDictionaryObject* AddPageTree(TLXPDFObjectList& list, const std::vector<TLXPDFDictionaryObject*>& pages) {
  auto tree = std::make_unique<TLXPDFDictionaryObject>();
  tree->AddEntry("Type", PDFName("Pages"));
  TLXPDFDictionaryObject* t = AddObject(list, std::move(tree));
  auto kids = std::make_unique<TLXPDFArrayObject>();
  for (TLXPDFDictionaryObject* page : pages) {
    kids->Add(PDFRef(page->ObjectNumber));
    // Parent can be set only here, because the tree's number exists only once the tree is added.
    page->SetEntry("Parent", PDFRef(t->ObjectNumber));
  }
  t->AddEntry("Kids", std::move(kids));
  t->AddEntry("Count", PDFNumber(double(pages.size())));
  // The catalog is taken to be the list's first object; if that object is not a dictionary, the
  // tree is not linked from it.
  if (auto* catalog = dynamic_cast<TLXPDFDictionaryObject*>(list.front().get()))
    catalog->SetEntry("Pages", PDFRef(t->ObjectNumber));
  return t;
}

TLXPDFDictionaryObject* AddPage(TLXPDFObjectList& list, std::vector<TLXPDFDictionaryObject*>& pages,
                                const TLXPDFObject* resources, int32_t contentsNumber,
                                std::unique_ptr<TLXPDFArrayObject> mediaBox) {
  auto page = std::make_unique<TLXPDFDictionaryObject>();
  page->AddEntry("Type", PDFName("Page"));
  if (resources) page->AddEntry("Resources", PDFRef(resources->ObjectNumber));
  page->AddEntry("MediaBox", std::move(mediaBox));
  page->AddEntry("Contents", PDFRef(contentsNumber));
  TLXPDFDictionaryObject* p = AddObject(list, std::move(page));
  pages.push_back(p);
  return p;
}
