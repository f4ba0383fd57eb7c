/*
 * Implements the image controller's state handling: it chooses and switches the target bitmap,
 * answers view events, dispatches loads and saves, and tracks background threads. The target is an
 * own bitmap, a view's bitmap, or a caller's bitmap. A caller's platform bitmap is mirrored into
 * an own one that is copied again before each operation. File loads try the table row for the
 * whole name, then the row for the extension, and then the registry fallback. Code and stream
 * operations use the row for the code only when it has the needed capability. The destructor lets
 * background work end before it finishes open documents, closes the video and leaves the view.
 */
#include "io/controller.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>

#include "codecs/pdf/pdfwrite.h"
#include "codecs/pdf/pswrite.h"
#include "image/bitmap.h"
#include "io/formattable.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "proc/resample.h"

namespace {

std::string Lower(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative char
  // values.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Lower-cased extension without its dot, e.g. "jpg"; empty when the name has none.
std::string ExtensionOf(const std::string& name) {
  // The name is lowered first and then its first character, the dot, is dropped: "Photo.JPG" gives
  // ".jpg" and then "jpg".
  std::string ext = Lower(ExtractFileExt(name));
  if (!ext.empty()) ext.erase(0, 1);
  return ext;
}

}  // namespace

// ---------------------------------------------------------------- lifecycle

TTalvexIO::TTalvexIO() {
  // Starting with an own bitmap means a fresh controller always has a target.
  NewOwnBitmap();
  params_ = std::make_unique<TIOParamsVals>(this);
}

TTalvexIO::~TTalvexIO() {
  // Background operations use this controller to their end.
  WaitForThreads(false);
  // Finished threads are joined only after no operation is listed, and the documents, the video
  // and the view link are torn down after that.
  JoinFinishedThreads();
  FinishOpenDocuments();
  CloseAVIFile();
  Unregister();
}

void TTalvexIO::FinishOpenDocuments() {
  // No progress callback runs during teardown. Each document ends in its own try, so a failing
  // PostScript end still lets the PDF end run.
  TIOProgress progress = MakeProgress(false);
  try {
    if (psDocument_ && psStream_) PSEndDocument(std::move(psDocument_), *psStream_, progress);
  } catch (...) {
    AbortFlag = true;
  }
  try {
    if (pdfDocument_ && pdfStream_) PDFEndDocument(std::move(pdfDocument_), *pdfStream_, *params_, progress);
  } catch (...) {
    AbortFlag = true;
  }
  // These resets release whatever remains, including a document whose stream was never set.
  psDocument_.reset();
  psStream_.reset();
  pdfDocument_.reset();
  pdfStream_.reset();
}

void TTalvexIO::SetOpenPSDocument(std::unique_ptr<TPSDocument> document, std::unique_ptr<TStream> stream) {
  // The pending document is ended before the new pair is stored. An error from that end propagates
  // before the new pair is stored.
  if (psDocument_ && psStream_) {
    TIOProgress progress = MakeProgress(false);
    PSEndDocument(std::move(psDocument_), *psStream_, progress);
  }
  psDocument_ = std::move(document);
  psStream_ = std::move(stream);
}

void TTalvexIO::SetOpenPDFDocument(std::unique_ptr<TPDFDocument> document, std::unique_ptr<TStream> stream) {
  if (pdfDocument_ && pdfStream_) {
    TIOProgress progress = MakeProgress(false);
    PDFEndDocument(std::move(pdfDocument_), *pdfStream_, *params_, progress);
  }
  pdfDocument_ = std::move(document);
  pdfStream_ = std::move(stream);
}

void TTalvexIO::NewOwnBitmap() {
  ownBitmap_ = std::make_unique<TLXBitmap>();
  // OwnsBitmap compares bitmap_ with ownBitmap_, so the two must stay paired here.
  bitmap_ = ownBitmap_.get();
}

void TTalvexIO::ReleaseTarget() {
  ownBitmap_.reset();
  // This leaves no target, and callers assign bitmap_ right after.
  bitmap_ = nullptr;
}

void TTalvexIO::Unregister() {
  if (view_ && viewHandle_ >= 0) view_->LinkUnregister(viewHandle_);
  view_ = nullptr;
  viewHandle_ = -1;
}

void TTalvexIO::SetNativePixelFormat(bool value) {
  nativePixelFormat_ = value;
  // The flag and the parameter record's copy are kept in step.
  params_->NativePixelFormat = value;
}

// background_ survives while a view is attached and is answered again once the view is gone.
int32_t TTalvexIO::Background() { return view_ ? view_->LinkBackground() : background_; }

void TTalvexIO::SetBackground(int32_t colour) {
  if (!view_) background_ = colour;
}

// ---------------------------------------------------------------- attaching

void TTalvexIO::SetAttachedView(TIOViewLink* view) {
  // Unregistering first keeps the old view's callback from reaching this controller after the
  // switch.
  Unregister();
  graphic_ = nullptr;
  if (!view) {
    NewOwnBitmap();
    return;
  }
  view_ = view;
  // A view that exposes its own TLXBitmap becomes the target directly. Otherwise an own bitmap
  // mirrors the view's platform bitmap.
  if (TLXBitmap* own = view->LinkBitmap()) {
    ReleaseTarget();
    bitmap_ = own;
  } else {
    NewOwnBitmap();
    graphic_ = view->LinkPlatformBitmap();
    if (graphic_) bitmap_->CopyFromTBitmap(graphic_);
  }
  viewHandle_ = view->LinkRegister(&TTalvexIO::ViewCallback, this);
}

void TTalvexIO::ViewCallback(void* context, TIOViewEvent event) {
  // The context is the this pointer given at registration.
  auto* io = static_cast<TTalvexIO*>(context);
  if (!io->view_) return;
  if (event == ioveBitmapChanged) {
    // A change that leaves the view without a TLXBitmap keeps the current target.
    if (TLXBitmap* b = io->view_->LinkBitmap()) {
      io->ReleaseTarget();
      io->bitmap_ = b;
      io->graphic_ = nullptr;
    }
  } else if (event == ioveDestroying) {
    // The view's bitmap goes with it: fall back to an own one rather than keep a dangling target.
    io->view_ = nullptr;
    io->viewHandle_ = -1;
    io->graphic_ = nullptr;
    if (!io->OwnsBitmap()) io->NewOwnBitmap();
  }
}

void TTalvexIO::AttachBitmap(TLXBitmap* bitmap) {
  // With no view, nullptr is accepted and leaves no target. The next LoadFile then returns at
  // once.
  if (!bitmap && view_) return;
  Unregister();
  ReleaseTarget();
  bitmap_ = bitmap;
  graphic_ = nullptr;
}

void TTalvexIO::AttachTBitmap(TBitmap* bitmap) {
  if (!bitmap && view_) return;
  Unregister();
  // Passing nullptr still gives a fresh, empty own target with no graphic to mirror.
  NewOwnBitmap();
  graphic_ = bitmap;
  if (graphic_) bitmap_->CopyFromTBitmap(graphic_);
}

TBitmap* TTalvexIO::GetTBitmap() {
  // A target that keeps its pixels in a platform bitmap answers with that bitmap. Otherwise the
  // attached graphic, possibly null, is returned.
  if (bitmap_ && bitmap_->Location() == lxTBitmap) return bitmap_->SystemBitmap();
  return graphic_;
}

// ---------------------------------------------------------------- supporting operations

TIOProgress TTalvexIO::MakeProgress(bool withCallback) {
  TIOProgress p;
  // The abort pointer is always set, so codecs can stop even when no callback is wired.
  p.abort = &AbortFlag;
  if (withCallback) {
    p.callback = OnProgress.Callback;
    p.context = OnProgress.Context;
    p.sender = this;
  }
  return p;
}

void TTalvexIO::FinishWork() {
  // The progress callback reports 100 before OnFinishWork, so a handler sees completion first.
  if (OnProgress.Callback) OnProgress.Callback(OnProgress.Context, this, 100);
  if (OnFinishWork.Callback) OnFinishWork.Callback(OnFinishWork.Context, this);
}

bool TTalvexIO::PrepareBitmap() {
  if (!bitmap_) return false;
  // Copying again before each operation picks up changes the caller made to its platform bitmap
  // since the last one.
  if (graphic_) bitmap_->CopyFromTBitmap(graphic_);
  return true;
}

void TTalvexIO::UpdateAttached() {
  if (graphic_ && bitmap_) {
    bitmap_->RemoveAlphaChannel();
    // The caller's platform bitmap shows what was loaded.
    if (!view_) bitmap_->CopyToTBitmap(graphic_);
  }
  if (view_) {
    // A background thread posts the refresh instead of running it.
    if (IsIOThread())
      view_->LinkPostRefresh();
    else
      view_->LinkRefresh();
    view_->LinkImageChanged();
  }
}

void TTalvexIO::AdjustDPI() {
  TIOParamsVals& p = *params_;
  // Only unequal, positive resolutions on a non-empty target are resampled. Example: 1000×500 at
  // 200×100 dpi has 500 as its smaller side, which becomes 500/100×200 = 1000. The result is
  // 1000×1000 at 200×200 dpi.
  if (p.dpiX_ == p.dpiY_ || p.dpiX_ <= 0 || p.dpiY_ <= 0 || !PrepareBitmap() || bitmap_->IsEmpty()) return;
  const int w = bitmap_->Width(), h = bitmap_->Height();
  const bool tall = h < w;  // the smaller side is rescaled
  const double scaled = tall ? double(h) / p.dpiY_ * p.dpiX_ : double(w) / p.dpiX_ * p.dpiY_;
  const int64_t side = int64_t(std::trunc(scaled));
  const int newW = tall ? w : int(std::min<int64_t>(side, INT32_MAX));
  const int newH = tall ? int(std::min<int64_t>(side, INT32_MAX)) : h;
  // An absurd ratio must not turn into an absurd allocation.
  if (side <= 0 || !CheckedImageBytes(newW, newH, 24)) return;
  StretchForDPI(bitmap_, newW, newH, FilteredAdjustDPI);
  // If resampling did not give the requested size, the record keeps its old resolution and
  // dimensions.
  if (bitmap_->Width() != newW || bitmap_->Height() != newH) return;
  if (tall) {
    p.dpiY_ = p.dpiX_;
    p.Height = newH;
  } else {
    p.dpiX_ = p.dpiY_;
    p.Width = newW;
  }
}

// ---------------------------------------------------------------- background operations

bool TTalvexIO::IsIOThread() {
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> guard(lock_);
  return std::any_of(threads_.begin(), threads_.end(), [&](const auto& t) { return t->ThreadId() == self; });
}

bool TTalvexIO::StartInBackground(TLXIOThreadKind kind, TLXIOThread::TOperation operation) {
  // On one of its own threads the operation runs inline instead of taking a later turn behind the
  // operation that started it.
  if (OwnsBitmap() || !Asynchronous || IsIOThread()) return false;
  TLXIOThread::Start(*this, kind, std::move(operation));
  return true;
}

void TTalvexIO::WaitForThreads(bool abort) {
  // On one of this controller's threads every other listed one runs after it
  // (they take turns): waiting there would never end.
  const bool own = IsIOThread();
  for (;;) {
    size_t running = 0;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // AbortFlag is set again on every pass while waiting.
      if (abort) AbortFlag = true;
      running = own ? 0 : threads_.size();
    }
    if (running == 0) return;
    // The wait polls every millisecond instead of sleeping on a signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int TTalvexIO::RunningThreads() {
  std::lock_guard<std::mutex> guard(lock_);
  return int(threads_.size());
}

void TTalvexIO::JoinFinishedThreads() {
  std::vector<std::unique_ptr<TLXIOThread>> done;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Swapping under the lock and destroying outside it keeps lock_ free while the joins run.
    done.swap(finished_);
  }
  done.clear();  // each joins its thread, which has left the controller already
}

void TTalvexIO::ApplyDefaultDpi() {
  // For example, 0 and 1 become kIODefaultDpi, and 2 is kept.
  if (params_->DpiX() < 2) params_->SetDpiX(kIODefaultDpi);
  if (params_->DpiY() < 2) params_->SetDpiY(kIODefaultDpi);
}

void TTalvexIO::ConvertForWriter() {
  if (!bitmap_ || bitmap_->IsEmpty()) return;
  const TLXPixelFormat f = bitmap_->PixelFormat();
  // Every other format, paletted or with alpha, is converted to 24-bit RGB.
  if (f != lx24RGB && f != lx1g) bitmap_->SetPixelFormat(lx24RGB);
}

// ---------------------------------------------------------------- dispatching operations

void TTalvexIO::LoadFile(const std::string& fileName) {
  if (!bitmap_) return;
  // An empty name counts as a failed operation, so FinishWork still runs. A missing target returns
  // without it.
  if (fileName.empty()) {
    AbortFlag = true;
    FinishWork();
    return;
  }
  // A row matched by the whole name, such as an address, wins over the extension.
  if (const TIOFormat* row = IOFormatRowForName(fileName)) {
    LoadRowFile(*row, fileName);  // an address, whatever its extension says
    return;
  }
  const std::string ext = ExtensionOf(fileName);
  // For example, "scan.TIF" looks up "tif". An unknown extension goes to the registry with
  // ioUnknown.
  if (const TIOFormat* row = IOFormatRowForExtension(ext, iorLoadByExtension))
    LoadRowFile(*row, fileName);
  else
    LoadRegistryFile(fileName, ioUnknown, ext);
}

void TTalvexIO::LoadFileAs(const std::string& fileName, int32_t fileType) {
  const TIOFormat* row = IOFormatRow(fileType);
  // A code without a row or without iorLoadByCode goes to the registry with no extension.
  if (row && row->Has(iorLoadByCode))
    LoadRowFile(*row, fileName);
  else
    LoadRegistryFile(fileName, fileType, std::string());
}

void TTalvexIO::SaveFile(const std::string& fileName) {
  // An empty name returns without FinishWork.
  if (fileName.empty()) return;
  const std::string ext = ExtensionOf(fileName);
  if (const TIOFormat* row = IOFormatRowForExtension(ext, iorSave))
    SaveCodecFile(fileName, row->FileType);
  else
    SaveRegistryFile(fileName, ext);
}

void TTalvexIO::LoadStream(TStream& stream) {
  // The position is restored here too, so the reader starts where the caller left the stream. Code
  // 0 falls through to the registry.
  const int64_t pos = stream.Position();
  const int32_t code = DetectStreamFormat(stream);
  stream.SetPosition(pos);
  LoadStreamAs(stream, code);
}

void TTalvexIO::LoadStreamAs(TStream& stream, int32_t fileType) {
  const TIOFormat* row = IOFormatRow(fileType);
  if (row && row->Has(iorLoadStream))
    LoadCodecStream(stream, fileType);
  else
    LoadRegistryStream(stream, fileType);
}

void TTalvexIO::SaveStream(TStream& stream, int32_t fileType) {
  const TIOFormat* row = IOFormatRow(fileType);
  if (row && row->Has(iorSave))
    SaveCodecStream(stream, fileType);
  else
    SaveRegistryStream(stream, fileType);
}

void TTalvexIO::ReadParamsFile(const std::string& fileName) {
  // Extension checking is on, so an icon and a cursor with the same content are told apart.
  ReadParamsFileAs(fileName, DetectFileFormat(fileName, true));
}

void TTalvexIO::ReadParamsStream(TStream& stream) {
  const int64_t pos = stream.Position();
  const int32_t code = DetectStreamFormat(stream);
  stream.SetPosition(pos);
  ReadParamsStreamAs(stream, code);
}
