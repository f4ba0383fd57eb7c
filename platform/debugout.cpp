#include "platform/debugout.h"

#include <cstdio>

void DebugOutput(const std::string& text) {
  // One write per line, so lines of several threads do not interleave.
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}
