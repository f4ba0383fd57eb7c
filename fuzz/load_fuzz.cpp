// libFuzzer entry: every reader through the controller (see load_target.h).
// LOAD_FUZZ_CODE=N keeps a run on the reader of file-type code N: the selector
// byte of every input is replaced by N, so seeds of one format stay useful and
// the fuzzer's time goes to that reader alone.
#include <cstdlib>
#include <vector>

#include "fuzz/load_target.h"

namespace {

int LockedCode() {
  const char* only = std::getenv("LOAD_FUZZ_CODE");
  if (!only || !*only) return -1;
  const int code = std::atoi(only);
  return code >= 0 && code < 256 ? code : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int locked = LockedCode();
  if (locked < 0 || size < 1) {
    RunLoadTarget(data, size);
    return 0;
  }
  std::vector<uint8_t> copy(data, data + size);
  copy[0] = static_cast<uint8_t>(locked);
  RunLoadTarget(copy.data(), copy.size());
  return 0;
}
