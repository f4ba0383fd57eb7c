#include "io/iothread.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "io/controller.h"
#include "platform/debugout.h"

TLXIOThread::TLXIOThread(TTalvexIO& io, TLXIOThreadKind kind, TOperation operation)
    : io_(io), kind_(kind), operation_(std::move(operation)) {}

TLXIOThread::~TLXIOThread() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

void TLXIOThread::Start(TTalvexIO& io, TLXIOThreadKind kind, TOperation operation) {
  io.JoinFinishedThreads();
  std::lock_guard<std::mutex> guard(io.lock_);
  io.threads_.push_back(std::make_unique<TLXIOThread>(io, kind, std::move(operation)));
  TLXIOThread* t = io.threads_.back().get();
  {
    std::lock_guard<std::mutex> turn(io.turnLock_);
    t->turn_ = io.nextTurn_++;
  }
  try {
    // Execute first takes the lock we hold: the thread runs only once it is listed.
    t->thread_ = std::thread(&TLXIOThread::Execute, t);
  } catch (...) {
    // Give the turn back (starts are serialised by the lock), so later threads do not wait for this one.
    {
      std::lock_guard<std::mutex> turn(io.turnLock_);
      --io.nextTurn_;
    }
    io.threads_.pop_back();
    throw;
  }
}

void TLXIOThread::Execute() {
  {
    std::lock_guard<std::mutex> guard(io_.lock_);
    threadId_ = std::this_thread::get_id();
  }
  {
    // Operations of one controller share its bitmap and record: one at a time, in order.
    std::unique_lock<std::mutex> turn(io_.turnLock_);
    io_.turnChanged_.wait(turn, [this] { return io_.turn_ == turn_; });
  }
  try {
    operation_();
  } catch (...) {
    DebugOutput("Exception in TLXIOThread.Execute");
    io_.AbortFlag = true;
  }
  {
    std::lock_guard<std::mutex> turn(io_.turnLock_);
    ++io_.turn_;
  }
  io_.turnChanged_.notify_all();
  // Unlisted last: once the list is empty the controller may go away, so
  // nothing here touches it after the lock is released.
  std::lock_guard<std::mutex> guard(io_.lock_);
  auto& list = io_.threads_;
  auto it = std::find_if(list.begin(), list.end(), [this](const auto& p) { return p.get() == this; });
  if (it != list.end()) {
    io_.finished_.push_back(std::move(*it));
    list.erase(it);
  }
}
