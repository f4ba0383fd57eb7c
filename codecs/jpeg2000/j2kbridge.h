#pragma once
// The seam between OpenJPEG and the rest of the codec: owners of its objects,
// its user streams over our TStream, and a message handler that keeps its
// texts to itself (the library never prints).
#include <openjpeg.h>

#include <cstdint>
#include <memory>
#include <string>

class TStream;
struct TIOProgress;

struct TJ2KCodecDeleter {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct TJ2KStreamDeleter {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct TJ2KImageDeleter {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};
using TJ2KCodec = std::unique_ptr<opj_codec_t, TJ2KCodecDeleter>;
using TJ2KStream = std::unique_ptr<opj_stream_t, TJ2KStreamDeleter>;
using TJ2KImage = std::unique_ptr<opj_image_t, TJ2KImageDeleter>;

// Where a codec's messages go: the last error text (for tests and debugging);
// warnings and information are dropped.
struct TJ2KMessages {
  std::string LastError;
  int Errors = 0;
};
// Routes the codec's three message channels to messages (which must outlive it).
void J2KCatchMessages(opj_codec_t* codec, TJ2KMessages& messages);

// A read stream over source.Stream from its position to its end; OpenJPEG's
// positions count from that start. The source must outlive the stream.
struct TJ2KReadSource {
  TStream* Stream = nullptr;
  int64_t Start = 0;
  int64_t End = 0;
};
TJ2KStream J2KOpenReadStream(TJ2KReadSource& source);
// A write stream over `target` from its position; a short write sets AbortFlag
// through progress and fails the encode.
struct TJ2KWriteTarget {
  TStream* Stream = nullptr;
  TIOProgress* Progress = nullptr;
  int64_t Start = 0;
};
TJ2KStream J2KOpenWriteStream(TJ2KWriteTarget& target);
