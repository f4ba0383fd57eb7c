#pragma once
// TLXIOThread: one background load or save of a TTalvexIO. The controller's
// background check (TTalvexIO::StartInBackground) starts one when the controller
// works on a bitmap it does not own and is Asynchronous; the thread calls the
// same operation again with the same arguments, and there, on one of the
// controller's own threads, the operation runs inline.
//
// Life: created and listed in the controller's thread list under its lock (the
// body waits for that lock, so it runs only once listed), running, unlisted,
// joined and freed by the controller (at its next start or its destruction).
// An error inside the operation goes no further than the debug output
// ("Exception in TLXIOThread.Execute") and AbortFlag.
#include <cstdint>
#include <functional>
#include <thread>

class TTalvexIO;

// Which operation a thread runs, as the starter's arguments have it; the
// operation itself is the closure the starter hands over.
enum TLXIOThreadKind : int {
  iotName = 0,          // operation(name): loads and saves by file name
  iotStream = 1,        // operation(stream): loads and saves by stream
  iotCountName = 2,     // integer operation(name): GIF and TIFF file loads
  iotCountStream = 4,   // integer operation(stream): GIF and TIFF stream loads
  iotNameCode = 5,      // operation(name, code): LoadFileAs's fallback
  iotStreamCode = 6,    // operation(stream, code): LoadStreamAs's and SaveStream's fallbacks
  iotFrame = 8,         // operation(frame index): a video frame
  iotMetafile = 9,      // operation(name, width, height, keep aspect): a metafile import
  iotAddress = 10,      // operation(address): a download
};

class TLXIOThread {
public:
  using TOperation = std::function<void()>;

  // Lists a new thread in io's thread list and lets it run operation. The
  // operation's arguments are the closure's own copies, except a stream, which
  // the caller keeps alive until the operation has finished.
  static void Start(TTalvexIO& io, TLXIOThreadKind kind, TOperation operation);

  TLXIOThreadKind Kind() const { return kind_; }
  // The running thread's identifier, recorded when it starts.
  std::thread::id ThreadId() const { return threadId_; }

  TLXIOThread(TTalvexIO& io, TLXIOThreadKind kind, TOperation operation);
  ~TLXIOThread();
  TLXIOThread(const TLXIOThread&) = delete;
  TLXIOThread& operator=(const TLXIOThread&) = delete;

private:
  friend class TTalvexIO;
  void Execute();

  TTalvexIO& io_;
  TLXIOThreadKind kind_;
  TOperation operation_;
  std::thread::id threadId_;
  uint64_t turn_ = 0;  // its place in the controller's order of operations
  std::thread thread_;
};
