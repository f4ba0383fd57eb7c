/*
 * Runs a Python helper as a child process whose standard output is a pipe, reads the port it
 * prints, and keeps its process id so the destructor can stop and reap it. Also writes the 40 x 30
 * test picture and checks loaded bitmaps against it.
 */
#include "tests/support/loopback.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "image/bitmap.h"

extern char** environ;

bool TLoopbackServer::Start(const std::string& root) {
  int out[2];
  if (::pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the pipe's write end goes into the child, as its standard output.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string script = std::string(QUELMAR_SOURCE_DIR) + "/tests/io/data/loopback_server.py";
  const char* argv[] = {"/usr/bin/python3", script.c_str(), root.c_str(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, "/usr/bin/python3", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return false;
  }
  pid_ = pid;
  FILE* f = ::fdopen(out[0], "r");
  // With the parent's write end closed, a child that exits without printing gives end of file and
  // port 0 instead of a hang.
  if (!f || std::fscanf(f, "%d", &port_) != 1) port_ = 0;
  if (f) std::fclose(f);
  return port_ > 0;
}

TLoopbackServer::~TLoopbackServer() {
  // Only a successful spawn sets pid_; waitpid reaps the child after the signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool MakeLoopbackPictures(const std::string& dir) {
  if (!std::filesystem::exists("/usr/bin/python3")) return false;
  const std::string cmd =
      "/usr/bin/python3 -c \"from PIL import Image; im = Image.new('RGB', (40, 30)); "
      "im.putdata([(6 * x, 8 * y, 100) for y in range(30) for x in range(40)]); "
      "im.save('" + dir + "/a.png'); im.save('" + dir + "/a.jpg', quality=95)\" 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

bool IsLoopbackPicture(TLXBitmap& b, int tolerance) {
  if (b.Width() != 40 || b.Height() != 30 || b.PixelFormat() != lx24RGB) return false;
  for (int y = 0; y < 30; ++y) {
    const uint8_t* p = b.Scanline(y);
    // Bytes run blue, green, red, so pixel (5, 2) must hold 100, 16, 30.
    for (int x = 0; x < 40; ++x, p += 3)
      if (std::abs(p[0] - 100) > tolerance || std::abs(p[1] - 8 * y) > tolerance || std::abs(p[2] - 6 * x) > tolerance)
        return false;
  }
  return true;
}
