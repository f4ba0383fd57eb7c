/*
 * Adapts a TStream to OpenJPEG's user-stream callbacks and gathers the codec's error messages.
 * Each open function records the stream's current position as Start, registers the read or write
 * callbacks with the caller's source or target as user data, and returns an owned stream.
 * OpenJPEG's offsets are then relative to that Start.
 */
#include "codecs/jpeg2000/j2kbridge.h"

#include <algorithm>
#include <cstdint>

#include "io/progress.h"
#include "platform/stream.h"

namespace {

// OpenJPEG asks for large blocks itself; this is only its staging buffer.
constexpr OPJ_SIZE_T kBufferBytes = 64 * 1024;
constexpr OPJ_SIZE_T kStreamError = OPJ_SIZE_T(-1);

// Keeps only the newest error text, storing a null text as empty, and counts every error.
void KeepError(const char* text, void* data) {
  auto* m = static_cast<TJ2KMessages*>(data);
  m->LastError = text ? text : "";
  ++m->Errors;
}
void DropMessage(const char*, void*) {}

OPJ_SIZE_T ReadFn(void* buffer, OPJ_SIZE_T bytes, void* data) {
  auto* s = static_cast<TJ2KReadSource*>(data);
  const int64_t n = s->Stream->Read(buffer, int64_t(bytes));
  // OpenJPEG takes (size_t)-1 as the end of the data; 0 would make it retry.
  return n > 0 ? OPJ_SIZE_T(n) : kStreamError;
}

// Backward skips may not go before Start and forward ones stop at End: with 5 bytes left, a skip
// of 100 moves to End and reports 5.
OPJ_OFF_T ReadSkipFn(OPJ_OFF_T bytes, void* data) {
  auto* s = static_cast<TJ2KReadSource*>(data);
  const int64_t pos = s->Stream->Position();
  if (bytes < 0 && -bytes > pos - s->Start) return -1;
  // Never past the end: OpenJPEG would read stale positions as data.
  const int64_t target = bytes > s->End - pos ? s->End : pos + bytes;
  s->Stream->SetPosition(target);
  return target - pos;
}

// Offsets count from Start; one beyond the data length fails.
OPJ_BOOL ReadSeekFn(OPJ_OFF_T offset, void* data) {
  auto* s = static_cast<TJ2KReadSource*>(data);
  if (offset < 0 || offset > s->End - s->Start) return OPJ_FALSE;
  s->Stream->SetPosition(s->Start + offset);
  return OPJ_TRUE;
}

// A failed write returns the end-of-data value, which fails the encode.
OPJ_SIZE_T WriteFn(void* buffer, OPJ_SIZE_T bytes, void* data) {
  auto* t = static_cast<TJ2KWriteTarget*>(data);
  if (!SafeStreamWrite(*t->Stream, *t->Progress, buffer, int64_t(bytes))) return kStreamError;
  return bytes;
}

// Only a skip back before Start is refused.
OPJ_OFF_T WriteSkipFn(OPJ_OFF_T bytes, void* data) {
  auto* t = static_cast<TJ2KWriteTarget*>(data);
  const int64_t pos = t->Stream->Position();
  if (pos + bytes < t->Start) return -1;
  t->Stream->SetPosition(pos + bytes);
  return bytes;
}

OPJ_BOOL WriteSeekFn(OPJ_OFF_T offset, void* data) {
  auto* t = static_cast<TJ2KWriteTarget*>(data);
  if (offset < 0) return OPJ_FALSE;
  t->Stream->SetPosition(t->Start + offset);
  return OPJ_TRUE;
}

}  // namespace

void J2KCatchMessages(opj_codec_t* codec, TJ2KMessages& messages) {
  opj_set_error_handler(codec, KeepError, &messages);
  opj_set_warning_handler(codec, DropMessage, nullptr);
  opj_set_info_handler(codec, DropMessage, nullptr);
}

// End is at least Start, so the data length handed to OpenJPEG is never negative.
TJ2KStream J2KOpenReadStream(TJ2KReadSource& source) {
  TJ2KStream s(opj_stream_create(kBufferBytes, OPJ_TRUE));
  if (!s) return s;
  source.Start = source.Stream->Position();
  source.End = std::max(source.Start, source.Stream->Size());
  opj_stream_set_read_function(s.get(), ReadFn);
  opj_stream_set_skip_function(s.get(), ReadSkipFn);
  opj_stream_set_seek_function(s.get(), ReadSeekFn);
  opj_stream_set_user_data(s.get(), &source, nullptr);
  opj_stream_set_user_data_length(s.get(), OPJ_UINT64(source.End - source.Start));
  return s;
}

TJ2KStream J2KOpenWriteStream(TJ2KWriteTarget& target) {
  TJ2KStream s(opj_stream_create(kBufferBytes, OPJ_FALSE));
  if (!s) return s;
  target.Start = target.Stream->Position();
  opj_stream_set_write_function(s.get(), WriteFn);
  opj_stream_set_skip_function(s.get(), WriteSkipFn);
  opj_stream_set_seek_function(s.get(), WriteSeekFn);
  opj_stream_set_user_data(s.get(), &target, nullptr);
  return s;
}
