#pragma once
// A small HTTP server on 127.0.0.1 for the address-load tests
// (tests/io/data/loopback_server.py, Python's http.server): it serves the
// files of one folder and a few misbehaving answers, each bounded in time, and
// ends by itself after a minute; the destructor stops it by its process id.
#include <string>

class TLXBitmap;

class TLoopbackServer {
public:
  // False when /usr/bin/python3 cannot start it.
  bool Start(const std::string& root);
  ~TLoopbackServer();
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int Port() const { return port_; }

private:
  int pid_ = -1;
  int port_ = 0;
};

// Writes a.png and a.jpg (quality 95) into dir with Pillow: 40 x 30 pixels,
// pixel (x, y) being red 6x, green 8y, blue 100. False without Pillow.
bool MakeLoopbackPictures(const std::string& dir);
// That picture, each byte within tolerance.
bool IsLoopbackPicture(TLXBitmap& bitmap, int tolerance);
