// Address loads against a server this test starts on 127.0.0.1 (Python's
// http.server, tests/io/data/loopback_server.py): images, an error status, a
// body that never ends, a slow server, a redirect, a proxy with credentials.
// Each answer is judged within a bounded time; nothing leaves the loopback address.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "image/bitmap.h"
#include "io/controller.h"
#include "tests/support/corpus.h"
#include "tests/support/loopback.h"

namespace fs = std::filesystem;
using std::chrono::steady_clock;

namespace {

// A loopback port nobody listens on.
int ClosedPort() {
  // Binding to port 0 on the loopback makes the kernel choose a free port, and getsockname reads
  // back which one. Closing the socket leaves that port with no listener.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), len);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// Shared by the whole suite: set once in SetUpTestSuite and removed in TearDownTestSuite.
std::string dir;
TLoopbackServer* server = nullptr;

class IOAddress : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir = ScratchDir("IOAddress");
    // If the pictures or the server cannot be made, server stays null and SetUp skips every test.
    if (!MakeLoopbackPictures(dir)) return;
    server = new TLoopbackServer;
    if (!server->Start(dir)) {
      delete server;
      server = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void SetUp() override {
    if (!server) GTEST_SKIP() << "python3 with Pillow is needed for the loopback server (make deps installs it)";
    // Short time-outs so that failing cases end quickly. The suite's own tests lower URLTimeout
    // further or raise it where they need to.
    io_.URLConnectTimeout = 2000;
    io_.URLTimeout = 3000;
  }
  static bool IsThePicture(TLXBitmap& b, int tolerance) { return IsLoopbackPicture(b, tolerance); }
  TTalvexIO io_;
};

TEST_F(IOAddress, ImagesLoadAsFromAStream) {
  int finishes = 0;
  // OnFinishWork pairs a function with a context pointer; here it counts finish events, and each
  // load must raise exactly one.
  io_.OnFinishWork = {[](void* c, void*) { ++*static_cast<int*>(c); }, &finishes};
  io_.LoadFromURL(server->Url("/file/a.png"));
  EXPECT_FALSE(io_.AbortFlag);
  EXPECT_EQ(io_.Params().FileType, ioPNG);
  EXPECT_TRUE(IsThePicture(*io_.Bitmap(), 0));
  EXPECT_EQ(finishes, 1);
  // Through LoadFile, the prefix in any case; a redirect is followed.
  io_.LoadFile("HTTP://127.0.0.1:" + std::to_string(server->Port()) + "/redirect/a.jpg");
  EXPECT_FALSE(io_.AbortFlag);
  EXPECT_EQ(io_.Params().FileType, ioJPEG);
  // The JPEG copy of the picture is lossy, so it is compared with a tolerance of 12 instead of 0.
  EXPECT_TRUE(IsThePicture(*io_.Bitmap(), 12));
  EXPECT_EQ(finishes, 2);
}

TEST_F(IOAddress, EveryFailureSetsAbortFlag) {
  struct TCase {
    std::string address;
    const char* why;
  };
  const TCase cases[] = {
      {server->Url("/missing"), "an error page"},
      {server->Url("/status404/a.png"), "an image under an error status"},
      {"http://127.0.0.1:" + std::to_string(ClosedPort()) + "/a.png", "nobody listens"},
      {"http://127.0.0.1:" + std::to_string(server->Port()), "no path"},
      {"ftp://127.0.0.1/a.png", "not http"},
      {server->Url("/trickle"), "slower than the time-out"},
      {server->Url("/slow"), "no answer within the time-out"},
      {server->Url("/endless"), "a body without end"},
  };
  // The byte cap ends the endless body, and the one-unit time-out ends the trickle and slow cases
  // within the five seconds checked below.
  io_.URLMaxBytes = 1 << 20;
  io_.URLTimeout = 1000;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.why);
    int finishes = 0;
    io_.OnFinishWork = {[](void* ctx, void*) { ++*static_cast<int*>(ctx); }, &finishes};
    const auto start = steady_clock::now();
    io_.LoadFromURL(c.address);
    EXPECT_TRUE(io_.AbortFlag);
    // Failures too raise exactly one finish event.
    EXPECT_EQ(finishes, 1);
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
  }
}

TEST_F(IOAddress, AProxyGetsTheCredentials) {
  // The test server itself acts as the proxy, so the request never leaves the loopback.
  io_.ProxyAddress = "127.0.0.1:" + std::to_string(server->Port());
  // The host is never looked up: the proxy on the loopback answers for it.
  io_.LoadFromURL("http://picture.invalid/file/a.png");
  EXPECT_TRUE(io_.AbortFlag) << "no credentials";
  io_.ProxyUser = "quel";
  io_.ProxyPassword = "mar";
  io_.LoadFromURL("http://picture.invalid/file/a.png");
  // With the user and password set, the same request through the proxy returns the picture.
  EXPECT_FALSE(io_.AbortFlag);
  EXPECT_TRUE(IsThePicture(*io_.Bitmap(), 0));
}

TEST_F(IOAddress, PortsAreReadAsTheLoaderReadsThem) {
  // "host:abc" is port 80: nothing listens there on the loopback, or something
  // that is not our server; either way not the picture.
  io_.LoadFromURL("http://127.0.0.1:" + std::to_string(server->Port()) + "x/file/a.png");
  EXPECT_TRUE(io_.AbortFlag);
  io_.LoadFromURL("http://127.0.0.1:" + std::to_string(server->Port()) + "/file/a.png");
  EXPECT_FALSE(io_.AbortFlag);
}

// An attached bitmap with Asynchronous set loads on a thread, and WaitForThreads(false) waits for
// it to end normally.
TEST_F(IOAddress, ABackgroundDownloadEndsAsASynchronousOneAndCanBeAborted) {
  TLXBitmap target;
  io_.AttachBitmap(&target);
  io_.Asynchronous = true;
  io_.LoadFile(server->Url("/file/a.png"));
  io_.WaitForThreads(false);
  EXPECT_FALSE(io_.AbortFlag);
  EXPECT_EQ(io_.Params().FileType, ioPNG);
  EXPECT_TRUE(IsThePicture(target, 0));

  // A long time-out shows that the abort, not the time-out, ends the slow download.
  io_.URLTimeout = 15000;
  const auto start = steady_clock::now();
  io_.LoadFile(server->Url("/slow"));
  // The pause gives the download time to start before WaitForThreads(true) aborts it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  io_.WaitForThreads(true);
  EXPECT_TRUE(io_.AbortFlag);
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5)) << "the download did not stop";
}

TEST_F(IOAddress, TheCommandLineConvertsAnAddress) {
  // The test is skipped when the command-line binary is not built. Converting to .ico is expected
  // to give a 32-pixel-wide icon.
  const std::string cli = std::string(QUELMAR_BINARY_DIR) + "/quelmar-cli";
  if (!fs::exists(cli)) GTEST_SKIP() << "quelmar-cli is not built";
  const std::string out = dir + "/from-address.ico";
  const std::string cmd = "'" + cli + "' convert '" + server->Url("/file/a.png") + "' '" + out + "' 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  TTalvexIO check;
  check.LoadFile(out);
  EXPECT_FALSE(check.AbortFlag);
  EXPECT_EQ(check.Params().FileType, ioICO);
  EXPECT_EQ(check.Bitmap()->Width(), 32);
}

}  // namespace
