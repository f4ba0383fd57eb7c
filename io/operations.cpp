// The load and save skeletons of TTalvexIO, written once over the format table:
// every difference between formats is a field of the format's row.
#include <exception>

#include "image/bitmap.h"
#include "image/mask.h"
#include "io/controller.h"
#include "io/formattable.h"
#include "io/registry.h"
#include "io/safefile.h"
#include "io/streamheader.h"
#include "platform/stream.h"
#include "proc/orient.h"

// Sets AbortFlag before FinishWork, so a row with no import ends like any failed load and its
// caller sees the usual completion.
void IOImportUnavailable(TTalvexIO& io, const std::string&) {
  io.AbortFlag = true;
  io.FinishWork();
}

// Each operation body runs between PrepareBitmap and exactly one FinishWork; an exception thrown
// by the body sets AbortFlag, still reaches FinishWork, and is then rethrown to the caller.
template <class Body>
void TTalvexIO::RunOperation(bool fileForm, Body&& body) {
  // File forms start as failed until the body clears the flag after opening the file; stream forms
  // start as succeeded, so a stream body that gives up early must set AbortFlag itself.
  AbortFlag = fileForm;
  if (!PrepareBitmap()) {
    AbortFlag = true;  // nothing to work on is a failure, not a success
    FinishWork();
    return;
  }
  try {
    body();
  } catch (...) {
    AbortFlag = true;
    FinishWork();
    throw;
  }
  FinishWork();
}

namespace {

// Runs a reader; an error inside it is a failed read, reported through AbortFlag.
void RunReader(const TIOFormat& row, TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params,
               TIOProgress& progress, TIOReadCall& call) {
  // Only std::exception-derived errors are caught here; any other exception leaves the reader and
  // reaches RunOperation's handler, which sets AbortFlag and rethrows it.
  try {
    row.Read(stream, bitmap, params, progress, call);
  } catch (const std::exception&) {
    progress.Abort();
  }
}

// The writer's call for a row: the alpha channel as a mask, the icon list.
TIOWriteCall WriteCallFor(const TIOFormat& row, TLXBitmap* bitmap, TIOParamsVals& params, TLXMask& mask) {
  // Call.Mask points into the caller's mask, so that TLXMask must outlive the Write call; a
  // WantsMask row on a bitmap without an alpha channel gets nullptr.
  TIOWriteCall call;
  if (row.WantsMask && bitmap->HasAlphaChannel()) {
    bitmap->AlphaChannel()->CopyToMask(&mask);
    call.Mask = &mask;
  }
  if (row.IconList) {
    call.IconSizes = params.IconSizes.data();
    call.IconBitCounts = params.IconBitCounts.data();
    call.IconCount = params.IconImageCount();
  }
  return call;
}

// The GIF and TIFF loads return a frame or page count: their threads are of the counting kinds.
TLXIOThreadKind LoadKind(int32_t fileType, bool fileForm) {
  // E.g. a GIF file load gives iotCountName, a PNG stream load iotStream.
  const bool counts = fileType == ioGIF || fileType == ioTIFF;
  if (fileForm) return counts ? iotCountName : iotName;
  return counts ? iotCountStream : iotStream;
}

// A row a save cannot run: no writer, or an icon with no usable size.
bool CannotWrite(const TIOFormat* row, const TIOParamsVals& params) {
  // E.g. an ICO row (IconList) whose record has no usable icon size returns true, so no writer
  // runs and no file is made.
  return !row || !row->Write || (row->IconList && params.IconImageCount() == 0);
}

}  // namespace

// ---------------------------------------------------------------- loads

void TTalvexIO::FinishLoad(const TIOFormat& row, TIOReadCall& call, const std::string* fileName) {
  // The mask becomes the alpha channel first; then come the default resolution, the row's
  // AfterRead, the EXIF turn and AdjustDPI, so AdjustDPI sees the resolution AfterRead set.
  if (row.AlphaFromMask && call.Mask) bitmap_->AlphaChannel()->CopyFromMask(call.Mask.get());
  ApplyDefaultDpi();
  if (row.AfterRead) row.AfterRead(*params_);
  // A reader that turned the picture itself (TIFFAdjustOrientation) leaves it be.
  if (params_->EXIFAutoOrient && params_->EXIFPresent && !params_->TIFFAdjustOrientation &&
      params_->EXIFOrientation() >= 2 && params_->EXIFOrientation() <= 8) {
    // Only orientations 2 to 8 are turned (1 is already upright); setting it to 1 afterwards keeps
    // a later pass from turning the picture again.
    TurnUpright(bitmap_, params_->EXIFOrientation());
    params_->SetEXIFOrientation(1);
  }
  if (AutoAdjustDPI && row.AutoAdjust) AdjustDPI();
  // Stream loads pass nullptr, which leaves FileName empty.
  params_->FileName = fileName ? *fileName : std::string();
  params_->FileType = row.FileType;
  if (view_ && (fileName ? row.ViewDpiFile : row.ViewDpiStream)) view_->LinkSetDPI(params_->DpiX(), params_->DpiY());
  // Readers that do not set NewBackground leave it at -1, and the background stays as it was.
  if (call.NewBackground >= 0) SetBackground(call.NewBackground);
  UpdateAttached();
}

// When StartInBackground hands the load to a thread, -1 is returned because the count is not known
// yet; the thread calls this method again and runs it inline.
int32_t TTalvexIO::LoadCodecFile(const std::string& fileName, int32_t fileType) {
  if (StartInBackground(LoadKind(fileType, true), [this, fileName, fileType] { LoadCodecFile(fileName, fileType); }))
    return -1;
  // Reset first, so a load that fails or returns early reports a count of 0.
  int32_t count = imageCount_ = 0;
  RunOperation(true, [&] {
    const TIOFormat* row = IOFormatRow(fileType);
    params_->ResetInfo();
    // The file opens before the row is checked: a file that cannot be opened throws even for a
    // format without a reader, and RunOperation rethrows it after FinishWork.
    TFileStream file(fileName, TFileMode::fmOpenRead);
    // A format without a reader yet: the file opened, AbortFlag stays set.
    if (!row || !row->Read) return;
    AbortFlag = false;
    TIOProgress progress = MakeProgress(true);
    // Dropping the previous alpha channel keeps an old image's transparency off the new one;
    // FinishLoad restores alpha only from a reader's mask.
    bitmap_->RemoveAlphaChannel();
    TIOReadCall call;
    call.DataSize = file.Size();
    RunReader(*row, file, bitmap_, *params_, progress, call);
    FinishLoad(*row, call, &fileName);
    count = imageCount_ = call.Count;
  });
  return count;
}

int32_t TTalvexIO::LoadCodecStream(TStream& stream, int32_t fileType) {
  // The closure holds only a pointer: the caller keeps the stream alive until the operation
  // finishes.
  TStream* s = &stream;
  if (StartInBackground(LoadKind(fileType, false), [this, s, fileType] { LoadCodecStream(*s, fileType); }))
    return -1;
  int32_t count = imageCount_ = 0;
  RunOperation(false, [&] {
    const TIOFormat* row = IOFormatRow(fileType);
    if (!row || !row->Read) {
      AbortFlag = true;
      return;
    }
    params_->ResetInfo();
    TIOReadCall call;
    call.DataSize = stream.Size();
    // The start is kept to rewind past a header that does not match, to skip the old 4-byte
    // header, and to find the block's end.
    const int64_t start = stream.Position();
    int64_t blockEnd = -1;  // where the stream is left after a headed block

    const TIOStreamHeader& rule = row->StreamHeader;
    // A header is examined when the row has a tag and either the header is optional or
    // StreamHeaders is on.
    if (rule.Tag && (rule.Optional || StreamHeaders)) {
      TIOStreamHeaderData header;
      const bool read = IOReadStreamHeader(stream, header);
      const bool tagged = read && header.Tag == rule.Tag;
      // rfind with position 0 is a prefix test: the old tag only has to begin the read tag.
      const bool old = read && !tagged && rule.OldTag && header.Tag.rfind(rule.OldTag, 0) == 0;
      if (rule.Optional) {
        if (!tagged) stream.SetPosition(start);
      } else if (!tagged && !old) {
        AbortFlag = true;
        return;
      } else if (old) {
        stream.SetPosition(start + 4);  // the old four-byte header
      } else {
        if (rule.LengthIsDataSize) call.DataSize = header.Length;
        // E.g. a header at position 100 with length 500 leaves blockEnd at 100 +
        // kIOStreamHeaderSize + 500, whatever the reader consumed.
        if (rule.LeaveAfterBlock) blockEnd = start + kIOStreamHeaderSize + header.Length;
      }
    }

    TIOProgress progress = MakeProgress(true);
    bitmap_->RemoveAlphaChannel();
    RunReader(*row, stream, bitmap_, *params_, progress, call);
    // The position is restored even after a failed read, so the next block in the stream is found.
    if (blockEnd >= 0) stream.SetPosition(blockEnd);
    FinishLoad(*row, call, nullptr);
    count = imageCount_ = call.Count;
  });
  return count;
}

// An import does its own FinishWork, so it is called bare; codec loads go through LoadCodecFile's
// RunOperation.
void TTalvexIO::LoadRowFile(const TIOFormat& row, const std::string& fileName) {
  if (row.Import)
    row.Import(*this, fileName);
  else
    LoadCodecFile(fileName, row.FileType);
}

void TTalvexIO::LoadRegistryFile(const std::string& fileName, int32_t fileType, const std::string& extension) {
  // Cleared before the lookup, so a failed lookup leaves no name or type from an earlier load.
  params_->FileName.clear();
  params_->FileType = ioUnknown;
  params_->ResetInfo();
  const TIOFileFormatInfo* entry =
      fileType != ioUnknown ? IOFindFormatByType(fileType) : IOFindFormatByExtension(extension);
  if (!entry || !entry->ReadFunction) {
    AbortFlag = true;
    FinishWork();
    return;
  }
  if (const TIOFormat* row = entry->BuiltIn ? IOFormatRow(entry->FileType) : nullptr) {
    // A registry extension of a built-in format (e.g. TGA's "PIX") goes to that
    // format's own reader: the registry's mark would load nothing and report success.
    LoadRowFile(*row, fileName);
    return;
  }
  const bool byCode = fileType != ioUnknown;
  // The thread calls the public LoadFileAs or LoadFile, so the whole dispatch is repeated there.
  if (StartInBackground(byCode ? iotNameCode : iotName, [this, fileName, fileType, byCode] {
        if (byCode)
          LoadFileAs(fileName, fileType);
        else
          LoadFile(fileName);
      }))
    return;
  // Set before the file opens, so an open error leaves the load failed; that error is rethrown
  // after FinishWork.
  AbortFlag = true;
  if (!PrepareBitmap()) return;
  try {
    TFileStream file(fileName, TFileMode::fmOpenRead);
    AbortFlag = false;
    params_->FileName = fileName;
    params_->FileType = entry->FileType;
    TIOProgress progress = MakeProgress(true);
    try {
      // Reader errors become AbortFlag here, while open errors reach the outer handler and are
      // rethrown.
      entry->ReadFunction(file, bitmap_, *params_, progress, false);
    } catch (...) {
      AbortFlag = true;
    }
    // Resolution and the view link are updated only after a successful read.
    if (!AbortFlag) {
      if (AutoAdjustDPI) AdjustDPI();
      if (view_) view_->LinkSetDPI(params_->DpiX(), params_->DpiY());
    }
    UpdateAttached();
  } catch (...) {
    FinishWork();
    throw;
  }
  FinishWork();
}

void TTalvexIO::LoadRegistryStream(TStream& stream, int32_t fileType) {
  TStream* s = &stream;
  if (StartInBackground(iotStreamCode, [this, s, fileType] { LoadStreamAs(*s, fileType); })) return;
  params_->ResetInfo();
  params_->FileName.clear();
  params_->FileType = ioUnknown;
  const TIOFileFormatInfo* entry = IOFindFormatByType(fileType);
  const TIOFormat* row = entry && entry->BuiltIn ? IOFormatRow(entry->FileType) : nullptr;
  // A built-in entry whose row has no reader fails here instead of running the registry's
  // function.
  if (!entry || !entry->ReadFunction || (entry->BuiltIn && (!row || !row->Read))) {
    AbortFlag = true;
    FinishWork();
    return;
  }
  if (row) {
    LoadCodecStream(stream, row->FileType);
    return;
  }
  // The stream form starts with AbortFlag false, so the reader's own flag or a caught exception
  // decides the outcome.
  RunOperation(false, [&] {
    TIOProgress progress = MakeProgress(true);
    params_->FileType = fileType;
    try {
      entry->ReadFunction(stream, bitmap_, *params_, progress, false);
    } catch (...) {
      AbortFlag = true;
    }
    if (AutoAdjustDPI) AdjustDPI();
    if (view_) view_->LinkSetDPI(params_->DpiX(), params_->DpiY());
    UpdateAttached();
  });
}

// ---------------------------------------------------------------- saves

void TTalvexIO::SaveCodecFile(const std::string& fileName, int32_t fileType) {
  if (StartInBackground(iotName, [this, fileName, fileType] { SaveCodecFile(fileName, fileType); })) return;
  RunOperation(true, [&] {
    const TIOFormat* row = IOFormatRow(fileType);
    // No writer, or nothing to write: no file is made.
    if (CannotWrite(row, *params_)) return;
    // The conversion happens before the file is created, so an error in it leaves no file behind.
    if (row->RGBOrMono) ConvertForWriter();
    TIOSafeFile file(fileName);
    AbortFlag = false;
    TIOProgress progress = MakeProgress(true);
    TLXMask mask;
    TIOWriteCall call = WriteCallFor(*row, bitmap_, *params_, mask);
    call.FileName = &fileName;
    // BeforeWrite runs after the call is built and just before the writer (JPEG moves IPTC into
    // its markers here).
    if (row->BeforeWrite) row->BeforeWrite(*params_);
    row->Write(file.Stream(), bitmap_, *params_, progress, call);
    // An exception from the writer skips Commit; RunOperation then sets AbortFlag and rethrows.
    if (!AbortFlag) file.Commit();
  });
}

void TTalvexIO::SaveCodecStream(TStream& stream, int32_t fileType) {
  TStream* s = &stream;
  if (StartInBackground(iotStream, [this, s, fileType] { SaveCodecStream(*s, fileType); })) return;
  RunOperation(false, [&] {
    const TIOFormat* row = IOFormatRow(fileType);
    // The stream form starts with AbortFlag false, so an unwritable row must set it explicitly.
    if (CannotWrite(row, *params_)) {
      AbortFlag = true;
      return;
    }
    if (row->RGBOrMono) ConvertForWriter();
    TIOProgress progress = MakeProgress(true);
    const char* tag = StreamHeaders ? row->StreamHeader.Tag : nullptr;
    const int64_t start = stream.Position();
    uint8_t header[kIOStreamHeaderSize] = {};
    // A zero placeholder reserves the header's bytes; it is filled in once the data length is
    // known.
    if (tag) SafeStreamWrite(stream, progress, header, kIOStreamHeaderSize);
    TLXMask mask;
    TIOWriteCall call = WriteCallFor(*row, bitmap_, *params_, mask);
    if (row->BeforeWrite) row->BeforeWrite(*params_);
    // The writer is skipped if writing the placeholder or BeforeWrite already failed.
    if (!AbortFlag) row->Write(stream, bitmap_, *params_, progress, call);
    // E.g. start 0 and end 1012 give a length of 1000; with WriteOnlyOnSuccess a failed save
    // leaves the zero placeholder, otherwise the header records what was written.
    if (tag && (!row->StreamHeader.WriteOnlyOnSuccess || !AbortFlag)) {
      const int64_t end = stream.Position();
      IOFillStreamHeader(header, tag, end - start - kIOStreamHeaderSize);
      stream.SetPosition(start);
      SafeStreamWrite(stream, progress, header, kIOStreamHeaderSize);
      // Returning to the end lets later writes follow the headed block.
      stream.SetPosition(end);
    }
  });
}

void TTalvexIO::SaveRegistryFile(const std::string& fileName, const std::string& extension) {
  const TIOFileFormatInfo* entry = IOFindFormatByExtension(extension);
  if (!entry || !entry->WriteFunction) {
    AbortFlag = true;
    return;
  }
  if (entry->BuiltIn) {
    // As for loads: the registry's mark would write an empty file and report success.
    SaveCodecFile(fileName, entry->FileType);
    return;
  }
  // The thread calls SaveFile, which repeats the dispatch there.
  if (StartInBackground(iotName, [this, fileName] { SaveFile(fileName); })) return;
  RunOperation(true, [&] {
    // External writers always receive the converted bitmap; built-in rows convert only when
    // RGBOrMono is set.
    ConvertForWriter();
    TIOSafeFile file(fileName);
    AbortFlag = false;
    params_->FileName = fileName;
    params_->FileType = entry->FileType;
    TIOProgress progress = MakeProgress(true);
    entry->WriteFunction(file.Stream(), bitmap_, *params_, progress);
    if (!AbortFlag) file.Commit();
  });
}

void TTalvexIO::SaveRegistryStream(TStream& stream, int32_t fileType) {
  const TIOFileFormatInfo* entry = IOFindFormatByType(fileType);
  // Built-in entries are refused here, so only a registry writer outside the format table ever
  // runs from this method.
  if (!entry || !entry->WriteFunction || entry->BuiltIn) {
    AbortFlag = true;
    return;
  }
  TStream* s = &stream;
  if (StartInBackground(iotStreamCode, [this, s, fileType] { SaveStream(*s, fileType); })) return;
  RunOperation(false, [&] {
    ConvertForWriter();
    params_->FileType = entry->FileType;
    TIOProgress progress = MakeProgress(true);
    entry->WriteFunction(stream, bitmap_, *params_, progress);
  });
}

// ---------------------------------------------------------------- parameters-only reads

bool TTalvexIO::ReadParamsWith(TStream& stream, int32_t fileType) {
  TIOProgress progress = MakeProgress(false);
  // A row's reader is tried first with ParamsOnly set; exceptions go to the calling ReadParams
  // method.
  if (const TIOFormat* row = IOFormatRow(fileType); row && row->Read) {
    TIOReadCall call;
    call.ParamsOnly = true;
    call.DataSize = stream.Size();
    row->Read(stream, bitmap_, *params_, progress, call);
    imageCount_ = call.Count;
    if (row->AfterRead) row->AfterRead(*params_);
    return true;
  }
  const TIOFileFormatInfo* entry = IOFindFormatByType(fileType);
  // A built-in entry never falls back to its registry function: the mark would report success
  // without reading anything.
  if (entry && !entry->BuiltIn && entry->ReadFunction) {
    entry->ReadFunction(stream, bitmap_, *params_, progress, true);
    return true;
  }
  return false;
}

// Runs inline with no background start and no PrepareBitmap; the record's FileType falls back to
// ioUnknown on failure.
void TTalvexIO::ReadParamsStreamAs(TStream& stream, int32_t fileType) {
  imageCount_ = 0;
  params_->FileType = fileType;
  params_->ResetInfo();
  AbortFlag = false;
  try {
    if (!ReadParamsWith(stream, fileType)) AbortFlag = true;
  } catch (...) {
    AbortFlag = true;
  }
  if (AbortFlag) params_->FileType = ioUnknown;
  FinishWork();
}

void TTalvexIO::ReadParamsFileAs(const std::string& fileName, int32_t fileType) {
  imageCount_ = 0;
  params_->FileType = fileType;
  params_->ResetInfo();
  // Failed until the file opens; FileName is set even after a failure.
  AbortFlag = true;
  try {
    TFileStream file(fileName, TFileMode::fmOpenRead);
    AbortFlag = false;
    if (!ReadParamsWith(file, fileType)) AbortFlag = true;
  } catch (...) {
    AbortFlag = true;
  }
  if (AbortFlag) params_->FileType = ioUnknown;
  params_->FileName = fileName;
  FinishWork();
}
