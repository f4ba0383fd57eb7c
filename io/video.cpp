// Video frames through FFmpeg (libavformat, libavcodec, libswscale): the
// controller's OpenAVIFile, LoadAVIFrame, CloseAVIFile, LoadFile's ".avi"
// import, and the AVI row of the format table.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "codecs/common/imageguard.h"
#include "image/bitmap.h"
#include "image/types.h"
#include "io/controller.h"
#include "io/format.h"
#include "platform/stream.h"

// The open video: its first video stream with a decoder, and where decoding stands.
struct TIOVideoFile {
  AVFormatContext* Format = nullptr;
  AVCodecContext* Codec = nullptr;
  AVPacket* Packet = nullptr;
  AVFrame* Frame = nullptr;
  SwsContext* Scaler = nullptr;
  AVIOContext* Input = nullptr;  // reads a TStream (stream loads); file loads leave it to the library
  TStream* Source = nullptr;
  int64_t SourceStart = 0;
  int Stream = -1;
  int32_t Length = 0;        // frames
  AVRational TimeBase{0, 1};  // the stream's scale / rate
  int BitCount = 24;          // bits per pixel of a delivered frame
  int64_t Start = 0;          // timestamp of frame 0
  int64_t Next = 0;           // the index of the picture decoding gives next
  bool Draining = false;      // the demuxer has ended; the decoder gives what it holds
  bool IntraOnly = false;     // every frame is a key frame (raw, MJPEG): frames can be entered directly

  ~TIOVideoFile() {
    sws_freeContext(Scaler);
    av_frame_free(&Frame);
    av_packet_free(&Packet);
    avcodec_free_context(&Codec);
    avformat_close_input(&Format);
    if (Input) av_freep(&Input->buffer);
    avio_context_free(&Input);
  }
};

void TIOVideoFileRelease::operator()(TIOVideoFile* video) const { delete video; }

namespace {

// The library stays quiet: a damaged file is an AbortFlag, not lines on stderr.
void InitVideoLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// Bits per pixel of the frames as the file's stream describes them (raw frames
// keep theirs; decompressed ones come as 24-bit colour or 8-bit indexes).
int FrameBitCount(const AVCodecParameters& par, AVPixelFormat decoded) {
  const int coded = par.bits_per_coded_sample;
  if (par.codec_id == AV_CODEC_ID_RAWVIDEO &&
      (coded == 1 || coded == 4 || coded == 8 || coded == 15 || coded == 16 || coded == 24 || coded == 32))
    return coded;
  if (decoded == AV_PIX_FMT_PAL8) return 8;
  if (decoded == AV_PIX_FMT_MONOBLACK || decoded == AV_PIX_FMT_MONOWHITE) return 1;
  return 24;
}

// Coded pixels one byte of a compressed video can give at most: a still
// picture in MPEG-4 or H.264 costs a few hundred bytes for a full-HD frame.
constexpr int64_t kVideoPixelsPerByte = 16384;

// The claim of one frame of the stream: a raw frame needs its bytes in the
// file; a compressed one at least a byte per kVideoPixelsPerByte pixels.
TImageClaim VideoClaim(const AVCodecParameters& par, int64_t fileBytes) {
  TImageClaim claim{.Width = par.width, .Height = par.height, .BitmapBits = 24,
                    .ExtraBytes = int64_t(std::max(par.width, 0)) * std::max(par.height, 0) * 4,
                    .CodedBytes = fileBytes};
  if (fileBytes < 0) return claim;  // a file of unknown size: the memory rule alone
  const int64_t pixels = ClaimProduct(par.width, par.height);
  if (par.codec_id == AV_CODEC_ID_RAWVIDEO) {
    claim.Units = ClaimProduct(pixels, std::max(1, par.bits_per_coded_sample)) / 8;
    claim.UnitsPerByte = kRawUnitsPerByte;
  } else {
    claim.Units = pixels;
    claim.UnitsPerByte = kVideoPixelsPerByte;
  }
  return claim;
}

// The library's reads of a stream video, from where the stream stood when opened.
int ReadSource(void* opaque, uint8_t* buffer, int size) {
  auto* v = static_cast<TIOVideoFile*>(opaque);
  const int64_t n = v->Source->Read(buffer, size);
  return n > 0 ? int(n) : AVERROR_EOF;
}

int64_t SeekSource(void* opaque, int64_t offset, int whence) {
  auto* v = static_cast<TIOVideoFile*>(opaque);
  TStream& s = *v->Source;
  const int64_t size = s.Size() - v->SourceStart;
  whence &= ~AVSEEK_FORCE;
  int64_t to = 0;
  switch (whence) {
    case AVSEEK_SIZE: return size;
    case SEEK_SET: to = offset; break;
    case SEEK_CUR: to = s.Position() - v->SourceStart + offset; break;
    case SEEK_END: to = size + offset; break;
    default: return -1;
  }
  if (to < 0 || to > size) return -1;
  s.SetPosition(v->SourceStart + to);
  return to;
}

// Opens the file of fileName, or with a stream the video from its position.
// Only the AVI demuxer reads it, and a file open reaches only local files: a
// file posing as a playlist must not make the library fetch or open others.
std::unique_ptr<TIOVideoFile, TIOVideoFileRelease> OpenVideo(const std::string& fileName, TStream* stream) {
  InitVideoLibrary();
  std::unique_ptr<TIOVideoFile, TIOVideoFileRelease> v(new TIOVideoFile);
  const AVInputFormat* avi = av_find_input_format("avi");
  if (!avi) return nullptr;
  v->Format = avformat_alloc_context();
  if (!v->Format) return nullptr;
  if (stream) {
    constexpr int kBufferSize = 1 << 16;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
    if (!buffer) return nullptr;
    v->Source = stream;
    v->SourceStart = stream->Position();
    v->Input = avio_alloc_context(buffer, kBufferSize, 0, v.get(), ReadSource, nullptr, SeekSource);
    if (!v->Input) {
      av_free(buffer);
      return nullptr;
    }
    v->Format->pb = v->Input;
    v->Format->flags |= AVFMT_FLAG_CUSTOM_IO;
  }
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "format_whitelist", "avi", 0);
  const int opened = avformat_open_input(&v->Format, stream ? "" : fileName.c_str(), avi, &options);
  av_dict_free(&options);
  if (opened < 0) return nullptr;  // the library has freed the format context
  if (avformat_find_stream_info(v->Format, nullptr) < 0) return nullptr;
  const AVCodec* decoder = nullptr;
  v->Stream = av_find_best_stream(v->Format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (v->Stream < 0 || !decoder) return nullptr;
  const AVStream* st = v->Format->streams[v->Stream];
  const AVCodecParameters& par = *st->codecpar;
  // The picture must fit the image size rule before anything is decoded: the
  // bitmap and the decoder's frame, and a picture the file could hold.
  if (!ImageClaimFits(VideoClaim(par, avio_size(v->Format->pb)))) return nullptr;
  v->Codec = avcodec_alloc_context3(decoder);
  if (!v->Codec || avcodec_parameters_to_context(v->Codec, &par) < 0) return nullptr;
  // The decoder may not allocate far past the header's picture (its own
  // buffers are some times the picture, padded to its blocks).
  v->Codec->max_pixels = std::max<int64_t>(int64_t(1) << 20, 8 * (int64_t(par.width) + 64) * (par.height + 64));
  v->Codec->thread_count = 1;
  if (avcodec_open2(v->Codec, decoder, nullptr) < 0) return nullptr;
  v->Packet = av_packet_alloc();
  v->Frame = av_frame_alloc();
  if (!v->Packet || !v->Frame) return nullptr;
  int64_t length = st->nb_frames;
  if (length <= 0 && st->duration > 0) length = st->duration;  // one time unit per frame
  v->Length = int32_t(std::clamp<int64_t>(length, 0, INT32_MAX));
  v->TimeBase = st->time_base;
  v->Start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
  v->BitCount = FrameBitCount(par, v->Codec->pix_fmt);
  const AVCodecDescriptor* d = avcodec_descriptor_get(par.codec_id);
  // Palettes come with the packets that change them (the first one at least):
  // a paletted video is decoded from its start like any other.
  v->IntraOnly = d && (d->props & AV_CODEC_PROP_INTRA_ONLY) && v->Codec->pix_fmt != AV_PIX_FMT_PAL8 &&
                 v->BitCount > 8;
  return v;
}

// Frame N is the N-th picture the decoder gives from the start of the stream.
// Timestamps cannot tell it (AVI stores only positions, and with B-frames the
// decoder's guesses are off by one), so pictures are counted; streams of key
// frames only are entered at the frame itself, whose position the packet gives.
bool SeekTo(TIOVideoFile& v, int64_t index) {
  const int64_t target = v.IntraOnly ? index : 0;
  if (av_seek_frame(v.Format, v.Stream, v.Start + target, AVSEEK_FLAG_BACKWARD) < 0) return false;
  avcodec_flush_buffers(v.Codec);
  v.Next = target;
  v.Draining = false;
  return true;
}

// Decodes up to frame index into v.Frame.
bool DecodeFrame(TIOVideoFile& v, int64_t index) {
  const bool forward = !v.IntraOnly && index > v.Next;
  if (index != v.Next && !forward && !SeekTo(v, index)) return false;
  for (;;) {
    int r = avcodec_receive_frame(v.Codec, v.Frame);
    if (r == 0) {
      int64_t at = v.Next;
      if (v.IntraOnly && v.Frame->pkt_dts != AV_NOPTS_VALUE) at = v.Frame->pkt_dts - v.Start;
      v.Next = at + 1;
      if (at >= index) return at == index;
      av_frame_unref(v.Frame);
      continue;
    }
    if (r != AVERROR(EAGAIN) || v.Draining) return false;
    r = av_read_frame(v.Format, v.Packet);
    if (r < 0) {
      v.Draining = true;
      avcodec_send_packet(v.Codec, nullptr);
      continue;
    }
    if (v.Packet->stream_index == v.Stream) avcodec_send_packet(v.Codec, v.Packet);  // a damaged packet is skipped
    av_packet_unref(v.Packet);
  }
}

// The decoded frame as 24-bit colour (blue, green, red) into the bitmap.
bool CopyFrame(TIOVideoFile& v, TLXBitmap& bitmap) {
  const AVFrame& f = *v.Frame;
  if (f.width != v.Codec->width || f.height != v.Codec->height || !CheckedImageBytes(f.width, f.height, 24))
    return false;
  v.Scaler = sws_getCachedContext(v.Scaler, f.width, f.height, AVPixelFormat(f.format), f.width, f.height,
                                  AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!v.Scaler) return false;
  const int rowBytes = f.width * 3;
  std::vector<uint8_t> rows(size_t(rowBytes) * f.height);
  uint8_t* dst[4] = {rows.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {rowBytes, 0, 0, 0};
  if (sws_scale(v.Scaler, f.data, f.linesize, 0, f.height, dst, dstStride) != f.height) return false;
  bitmap.Allocate(f.width, f.height, lx24RGB);
  for (int y = 0; y < f.height; ++y) std::memcpy(bitmap.Scanline(y), rows.data() + size_t(y) * rowBytes, rowBytes);
  return true;
}

// The record's description of a delivered frame of v.
void DescribeFrame(const TIOVideoFile& v, TIOParamsVals& p, int width, int height) {
  p.AVIFrameCount = v.Length;
  // A rate of 0 would divide by zero: such a stream has no delay to tell.
  p.AVIFrameDelay = v.TimeBase.den > 0 ? int32_t(int64_t(1000) * v.TimeBase.num / v.TimeBase.den) : 0;
  switch (v.BitCount) {
    case 1: p.BitsPerSample = 1; p.SamplesPerPixel = 1; break;
    case 4: p.BitsPerSample = 4; p.SamplesPerPixel = 1; break;
    case 8: p.BitsPerSample = 8; p.SamplesPerPixel = 1; break;
    case 15: p.BitsPerSample = 5; p.SamplesPerPixel = 3; break;
    default: p.BitsPerSample = 8; p.SamplesPerPixel = 3; break;
  }
  p.SetDpiX(kIODefaultDpi);
  p.SetDpiY(kIODefaultDpi);
  p.Width = width;
  p.Height = height;
  p.FreeColorMap();
}

// Frame index of v into the bitmap: 24-bit colour, 1-bit for 1-bit frames.
bool DeliverFrame(TIOVideoFile& v, int64_t index, TLXBitmap& bitmap) {
  if (index < 0 || index >= v.Length || !DecodeFrame(v, index)) return false;
  const bool copied = CopyFrame(v, bitmap);
  av_frame_unref(v.Frame);
  if (!copied) return false;
  bitmap.RemoveAlphaChannel();
  if (v.BitCount == 1) bitmap.SetPixelFormat(lx1g);
  return true;
}

// The stream reader of the AVI row: frame AVIFrameIndex of the video at the
// stream's position (an address that serves a video, a video in memory).
void AVIReadStream(TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params, TIOProgress& progress,
                   TIOReadCall& call) {
  auto v = OpenVideo(std::string(), &stream);
  if (!v) {
    progress.Abort();
    return;
  }
  if (call.ParamsOnly) {
    DescribeFrame(*v, params, v->Codec->width, v->Codec->height);
    return;
  }
  if (!DeliverFrame(*v, params.AVIFrameIndex, *bitmap)) {
    progress.Abort();
    return;
  }
  DescribeFrame(*v, params, bitmap->Width(), bitmap->Height());
}

}  // namespace

// ---------------------------------------------------------------- controller members

int32_t TTalvexIO::OpenAVIFile(const std::string& fileName) {
  std::lock_guard<std::mutex> guard(videoLock_);
  video_.reset();
  params_->AVIFrameCount = 0;
  params_->FileName = fileName;
  params_->FileType = ioUnknown;
  try {
    video_ = OpenVideo(fileName, nullptr);
  } catch (const std::bad_alloc&) {
    video_.reset();
  }
  if (!video_) {
    AbortFlag = true;
    return 0;
  }
  params_->AVIFrameCount = video_->Length;
  params_->AVIFrameDelay = 0;
  return video_->Length;
}

bool TTalvexIO::LoadAVIFrameInto(int32_t index) {
  std::lock_guard<std::mutex> guard(videoLock_);
  if (!PrepareBitmap() || !video_ || index < 0 || index >= video_->Length) return false;
  if (!DeliverFrame(*video_, index, *bitmap_)) return false;
  DescribeFrame(*video_, *params_, bitmap_->Width(), bitmap_->Height());
  UpdateAttached();
  return true;
}

void TTalvexIO::LoadAVIFrame(int32_t index) {
  if (StartInBackground(iotFrame, [this, index] { LoadAVIFrame(index); })) return;
  AbortFlag = false;
  try {
    if (!LoadAVIFrameInto(index)) AbortFlag = true;
  } catch (...) {
    AbortFlag = true;
    FinishWork();
    throw;
  }
  FinishWork();
}

void TTalvexIO::CloseAVIFile() {
  std::lock_guard<std::mutex> guard(videoLock_);
  video_.reset();
}

// LoadFile on a video: open, one frame, close, as one operation: in the
// background the file stays open exactly as long as the frame load needs it,
// and the record is complete when OnFinishWork runs.
void TTalvexIO::LoadVideoFile(const std::string& fileName) {
  if (StartInBackground(iotName, [this, fileName] { LoadFile(fileName); })) return;
  bool loaded = false;
  try {
    params_->ResetInfo();
    if (OpenAVIFile(fileName) > 0) {
      AbortFlag = false;
      loaded = LoadAVIFrameInto(params_->AVIFrameIndex);
    }
    CloseAVIFile();
  } catch (...) {
    CloseAVIFile();
    AbortFlag = true;
    FinishWork();
    throw;
  }
  params_->FileName = fileName;
  params_->FileType = ioAVI;
  AbortFlag = !loaded;
  FinishWork();
}

void IOImportVideo(TTalvexIO& io, const std::string& fileName) { io.LoadVideoFile(fileName); }

namespace {

bool HasAVISignature(TStream& s) {
  uint8_t b[12] = {};
  s.Read(b, 12);
  return std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "AVI ", 4) == 0;
}

}  // namespace

// AVI has no registry entry: the open dialog offers it through its own video
// item. Files go through the import (the controller's open video); streams
// through the reader.
const TIOFormat& AVIFormat() {
  static const TIOFormat row{
      .FileType = ioAVI,
      .Extensions = "avi",
      .Routes = iorLoadByExtension | iorLoadStream,
      .Read = AVIReadStream,
      .Import = IOImportVideo,
      .Signatures = {{170, -1, HasAVISignature}},
      .ImageIndex = &TIOParamsVals::AVIFrameIndex,
  };
  return row;
}
