// Background loads and saves (TLXIOThread): when they run on a thread, what the
// caller sees afterwards, failures, waiting with and without abort, destruction,
// the view's posted refresh, and many loads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "image/bitmap.h"
#include "io/controller.h"
#include "io/formattable.h"
#include "io/registry.h"
#include "io/viewlink.h"
#include "platform/stream.h"
#include "tests/support/corpus.h"

namespace fs = std::filesystem;

namespace {

// Counts finish events and remembers the thread of the last one.
struct TFinishLog {
  // Atomic because the finish handler may run on a worker thread while the test thread reads these
  // fields.
  std::atomic<int> finished{0};
  std::atomic<bool> onOwnThread{false};
  // Not atomic: the test reads it only after the load has been waited for.
  std::thread::id thread;
  // A delay inside the handler, so that destruction has to wait for a finish still in progress.
  int sleepMs = 0;
  static void Finish(void* context, void* sender) {
    auto* log = static_cast<TFinishLog*>(context);
    log->thread = std::this_thread::get_id();
    log->onOwnThread = static_cast<TTalvexIO*>(sender)->IsIOThread();
    if (log->sleepMs) std::this_thread::sleep_for(std::chrono::milliseconds(log->sleepMs));
    ++log->finished;
  }
  void Attach(TTalvexIO& io) { io.OnFinishWork = {&TFinishLog::Finish, this}; }
};

class TPostView : public TIOViewLink {
public:
  TLXBitmap bitmap;
  // refreshes counts direct refreshes and posted counts refreshes sent as messages; the tests tell
  // synchronous from background loads this way.
  std::atomic<int> refreshes{0}, posted{0}, changes{0};
  TLXBitmap* LinkBitmap() override { return &bitmap; }
  TBitmap* LinkPlatformBitmap() override { return nullptr; }
  int32_t LinkBackground() override { return 0; }
  int32_t LinkDpiX() override { return 96; }
  int32_t LinkDpiY() override { return 96; }
  void LinkSetDPI(int32_t, int32_t) override {}
  void LinkRefresh() override { ++refreshes; }
  void LinkPostRefresh() override { ++posted; }
  void LinkImageChanged() override { ++changes; }
  int LinkRegister(TIOViewCallback, void*) override { return 1; }
  void LinkUnregister(int) override {}
};

// A made-up file-type code for a test-only format row that reads through SlowRead.
constexpr int32_t ioSLOW = 42;
// Raised when SlowRead starts, so the test knows the reader is running before it aborts.
std::atomic<int> slowReads{0};

// A reader that works until it is asked to stop (at most five seconds).
void SlowRead(TStream&, TLXBitmap* b, TIOParamsVals&, TIOProgress& progress, TIOReadCall&) {
  ++slowReads;
  b->Allocate(1, 1, lx24RGB);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls the abort state every millisecond. The five-second cap keeps the test from hanging if
  // abort never arrives.
  while (!progress.Aborted() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class IOBackground : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Pictures of different sizes, written by an owned (never background) controller.
    for (int i = 0; i < 4; ++i) {
      TTalvexIO writer;
      // Picture i is (3 + i) x (2 + i) pixels, so a loaded width tells which file was loaded last.
      writer.Bitmap()->Allocate(3 + i, 2 + i, lx24RGB);
      writer.Bitmap()->Fill(0x102030 * (i + 1));
      writer.SaveBMPFile(Path(i));
      ASSERT_FALSE(writer.AbortFlag);
    }
  }
  void TearDown() override {
    // Removes the test's slow format row and any registry changes, so they do not leak into later
    // tests.
    IOResetFormatRows();
    IOResetRegistry();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Path(int i) { return dir_ + "/p" + std::to_string(i) + ".bmp"; }
  std::string dir_;
};

TEST_F(IOBackground, AnOwnedBitmapIsLoadedOnTheCallingThread) {
  TTalvexIO io;
  io.Asynchronous = true;
  TFinishLog log;
  log.Attach(io);
  io.LoadFile(Path(1));
  // With no attached bitmap, the load runs on the calling thread even though Asynchronous is set.
  EXPECT_EQ(log.finished, 1);  // before LoadFile returned
  EXPECT_EQ(log.thread, std::this_thread::get_id());
  EXPECT_FALSE(log.onOwnThread);
  EXPECT_EQ(io.Bitmap()->Width(), 4);
}

TEST_F(IOBackground, ACallersBitmapIsLoadedOnAThreadWithTheSameOutcome) {
  TTalvexIO sync;
  TLXBitmap syncTarget;
  sync.AttachBitmap(&syncTarget);
  sync.LoadFile(Path(2));

  TTalvexIO io;
  TLXBitmap target;
  io.AttachBitmap(&target);
  io.Asynchronous = true;
  TFinishLog log;
  log.Attach(io);
  io.LoadFile(Path(2));
  io.WaitForThreads(false);
  EXPECT_EQ(log.finished, 1);
  // Attaching a caller's bitmap makes the same load run on another thread, and the checks below
  // require the same pixels and params as the synchronous load.
  EXPECT_NE(log.thread, std::this_thread::get_id());
  EXPECT_TRUE(log.onOwnThread);
  EXPECT_FALSE(io.AbortFlag);
  ASSERT_EQ(target.Width(), syncTarget.Width());
  ASSERT_EQ(target.Height(), syncTarget.Height());
  for (int y = 0; y < target.Height(); ++y)
    EXPECT_EQ(0, std::memcmp(target.Scanline(y), syncTarget.Scanline(y), size_t(target.Width()) * 3));
  EXPECT_EQ(io.Params().FileName, sync.Params().FileName);
  EXPECT_EQ(io.Params().FileType, ioBMP);
  EXPECT_EQ(io.Params().Width, sync.Params().Width);
  EXPECT_EQ(io.Params().DpiX(), sync.Params().DpiX());

  // Saves and stream loads go the same way; the counting loads answer -1 at once.
  io.SaveBMPFile(dir_ + "/copy.bmp");
  TMemoryStream gif({'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(io.LoadGIFStream(gif), -1);
  io.WaitForThreads(false);
  // Three finish events: the load, the save and the GIF stream load.
  EXPECT_EQ(log.finished, 3);
  EXPECT_TRUE(fs::exists(dir_ + "/copy.bmp"));
}

TEST_F(IOBackground, AFailedLoadEndsWithAbortFlagAndTheDebugLine) {
  TTalvexIO io;
  TLXBitmap target;
  io.AttachBitmap(&target);
  io.Asynchronous = true;
  TFinishLog log;
  log.Attach(io);
  ::testing::internal::CaptureStderr();
  io.LoadFile(dir_ + "/missing.bmp");  // the file layer's error, on the thread
  io.WaitForThreads(false);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_EQ(log.finished, 1) << "FinishWork ran before the error left the operation";
  // The thread writes the failure to stderr, and the test checks for that line.
  EXPECT_NE(err.find("Exception in TLXIOThread.Execute"), std::string::npos) << err;
}

TEST_F(IOBackground, DestructionWaitsForTwoRunningLoads) {
  TFinishLog log;
  log.sleepMs = 50;
  TLXBitmap target;
  {
    // The controller is destroyed at the end of this block while both loads may still be running;
    // its destructor must wait for both.
    TTalvexIO io;
    io.AttachBitmap(&target);
    io.Asynchronous = true;
    log.Attach(io);
    io.LoadFile(Path(0));
    io.LoadFile(Path(3));
  }
  EXPECT_EQ(log.finished, 2);
  // Path(3) is 6 x 5, so width 6 shows the second load finished after the first.
  EXPECT_EQ(target.Width(), 6) << "the later load came last";
}

TEST_F(IOBackground, WaitingFromAFinishHandlerDoesNotHang) {
  TTalvexIO io;
  TLXBitmap target;
  io.AttachBitmap(&target);
  io.Asynchronous = true;
  std::atomic<int> finished{0};
  struct TCtx {
    std::atomic<int>* finished;
  } ctx{&finished};
  // The handler calls WaitForThreads on its own controller from within the load it is finishing.
  // The test expects both loads to finish without deadlock.
  io.OnFinishWork = {[](void* c, void* sender) {
                       static_cast<TTalvexIO*>(sender)->WaitForThreads(false);
                       ++*static_cast<TCtx*>(c)->finished;
                     },
                     &ctx};
  io.LoadFile(Path(0));
  io.LoadFile(Path(1));
  io.WaitForThreads(false);
  EXPECT_EQ(finished, 2);
}

TEST_F(IOBackground, WaitingWithAbortStopsARunningReader) {
  TIOFormat row{.FileType = ioSLOW, .Extensions = "slow", .Routes = iorLoad, .Read = SlowRead};
  // Registers the slow reader for the .slow extension; TearDown removes it again.
  IOSetFormatRow(row);
  const std::string name = dir_ + "/x.slow";
  { TFileStream f(name, TFileMode::fmCreate); }
  TTalvexIO io;
  TLXBitmap target;
  io.AttachBitmap(&target);
  io.Asynchronous = true;
  slowReads = 0;
  const auto start = std::chrono::steady_clock::now();
  io.LoadFile(name);
  while (slowReads == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  io.WaitForThreads(true);
  EXPECT_TRUE(io.AbortFlag);
  // Four seconds is below the reader's own five-second cap, so only the abort could have ended it
  // this soon.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << "the reader was not stopped";
}

TEST_F(IOBackground, AnAttachedViewIsRefreshedThroughThePostedMessage) {
  TPostView view;
  TTalvexIO io;
  io.SetAttachedView(&view);
  io.LoadFile(Path(0));  // Asynchronous off: refreshed directly
  EXPECT_EQ(view.refreshes, 1);
  EXPECT_EQ(view.posted, 0);
  io.Asynchronous = true;
  io.LoadFile(Path(1));
  io.WaitForThreads(false);
  EXPECT_EQ(view.refreshes, 1);
  EXPECT_EQ(view.posted, 1);
  // Both loads report an image change, whether the refresh was direct or posted.
  EXPECT_EQ(view.changes, 2);
  EXPECT_EQ(view.bitmap.Width(), 4);
  io.SetAttachedView(nullptr);
}

TEST_F(IOBackground, ManyLoadsOnSeveralControllers) {
  constexpr int kControllers = 4, kLoads = 12;
  std::vector<std::unique_ptr<TTalvexIO>> ios;
  std::vector<TLXBitmap> targets(kControllers);
  std::vector<TFinishLog> logs(kControllers);
  std::vector<std::vector<uint8_t>> bytes;
  // The raw bytes of each picture are used for the stream loads.
  for (int i = 0; i < 4; ++i) {
    TFileStream f(Path(i), TFileMode::fmOpenRead);
    std::vector<uint8_t> b(size_t(f.Size()));
    f.Read(b.data(), f.Size());
    bytes.push_back(std::move(b));
  }
  std::vector<std::unique_ptr<TMemoryStream>> streams;
  for (int c = 0; c < kControllers; ++c) {
    ios.push_back(std::make_unique<TTalvexIO>());
    ios[c]->AttachBitmap(&targets[c]);
    ios[c]->Asynchronous = true;
    logs[c].Attach(*ios[c]);
  }
  // Started from two threads at once, files and streams mixed.
  auto starter = [&](int first) {
    // Each starter thread drives every second controller, so the two threads never start loads on
    // the same controller.
    for (int n = 0; n < kLoads; ++n)
      for (int c = first; c < kControllers; c += 2) {
        if (n % 2) {
          ios[c]->LoadFile(Path(n % 4));
        } else {
          // Each stream must outlive its background load, so it is kept in streams under a mutex
          // shared by both starter threads.
          auto s = std::make_unique<TMemoryStream>(bytes[n % 4]);
          ios[c]->LoadStream(*s);
          static std::mutex m;
          std::lock_guard<std::mutex> g(m);
          streams.push_back(std::move(s));  // alive until every load ended
        }
      }
  };
  std::thread a(starter, 0), b(starter, 1);
  a.join();
  b.join();
  for (auto& io : ios) io->WaitForThreads(false);
  for (int c = 0; c < kControllers; ++c) {
    EXPECT_EQ(logs[c].finished, kLoads);
    EXPECT_FALSE(ios[c]->AbortFlag);
    // The last load is n = 11, which reads Path(3), so every target is 3 + 3 = 6 wide.
    EXPECT_EQ(targets[c].Width(), 3 + (kLoads - 1) % 4) << "the last load came last";
  }
  // Clearing ios destroys the controllers first, because streams was declared later and would
  // otherwise be destroyed before them.
  ios.clear();
}

}  // namespace
