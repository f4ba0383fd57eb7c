// Address loads through libcurl: the controller's LoadFromURL and the address
// row of the format table. The download is bounded (connect and whole-transfer
// time-outs, a size cap, the body's Content-Length), follows redirects between
// http and https only, and every failure, including an HTTP error status, sets
// AbortFlag: the caller must learn that nothing was loaded.
#include <curl/curl.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>

#include "io/controller.h"
#include "io/format.h"
#include "platform/stream.h"

namespace {

// libcurl's process-wide set-up, made on first use and released at process end.
struct THttpLibrary {
  bool Ready = false;
  THttpLibrary() { Ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }
  ~THttpLibrary() {
    if (Ready) curl_global_cleanup();
  }
};

bool HttpLibraryReady() {
  static THttpLibrary library;
  return library.Ready;
}

struct TCurlRelease {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// An address split as the loader reads it: scheme, host, port, path from its "/".
struct TAddress {
  bool Secure = false;
  std::string Host;
  int Port = 80;
  std::string Path;
};

// False for another scheme or an address without a path.
bool ParseAddress(const std::string& address, TAddress& out) {
  size_t skip = 0;
  if (StartsWithNoCase(address, "http://")) {
    skip = 7;
  } else if (StartsWithNoCase(address, "https://")) {
    skip = 8;
    out.Secure = true;
  } else {
    return false;
  }
  const std::string rest = address.substr(skip);
  const size_t slash = rest.find('/');
  if (slash == std::string::npos || slash == 0) return false;
  std::string host = rest.substr(0, slash);
  out.Path = rest.substr(slash);
  out.Port = out.Secure ? 443 : 80;
  // A bracketed IPv6 host keeps its colons; the port follows the "]".
  const size_t close = host[0] == '[' ? host.find(']') : 0;
  if (close == std::string::npos) return false;
  const size_t colon = host.find(':', close);
  if (colon != std::string::npos) {
    const std::string port = host.substr(colon + 1);
    host.erase(colon);
    int value = 0;
    bool number = !port.empty() && port.size() <= 5;
    for (char c : port) {
      if (c < '0' || c > '9') number = false;
      else value = value * 10 + (c - '0');
    }
    // Not a number: the scheme's own port.
    if (number && value >= 1 && value <= 65535) out.Port = value;
  }
  if (host.empty()) return false;
  out.Host = host;
  return true;
}

struct TDownload {
  std::vector<uint8_t>* Body = nullptr;
  int64_t Cap = 0;
  bool TooLarge = false;
  std::atomic<bool>* Abort = nullptr;
};

size_t WriteBody(char* data, size_t size, size_t count, void* context) {
  auto* d = static_cast<TDownload*>(context);
  const size_t n = size * count;
  if (int64_t(d->Body->size()) + int64_t(n) > d->Cap) {
    d->TooLarge = true;
    return 0;  // ends the transfer with an error
  }
  d->Body->insert(d->Body->end(), data, data + n);
  return n;
}

// Lets an abort request (WaitForThreads(true)) stop a running download.
int Progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* d = static_cast<TDownload*>(context);
  return d->Abort && d->Abort->load() ? 1 : 0;
}

}  // namespace

bool TTalvexIO::DownloadURL(const std::string& address, std::vector<uint8_t>& body) {
  TAddress a;
  if (!ParseAddress(address, a)) return false;
  std::unique_ptr<CURL, TCurlRelease> curl(curl_easy_init());
  if (!curl) return false;
  CURL* c = curl.get();
  const std::string url = std::string(a.Secure ? "https://" : "http://") + a.Host + ":" + std::to_string(a.Port) + a.Path;
  TDownload d{&body, URLMaxBytes, false, &AbortFlag};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Mozilla/4.*");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(URLConnectTimeout));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(URLTimeout));
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(URLMaxBytes));
  // The proxy is ours to choose; an empty one means none, whatever the environment says.
  curl_easy_setopt(c, CURLOPT_PROXY, ProxyAddress.c_str());
  if (!ProxyAddress.empty()) {
    curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, ProxyUser.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, ProxyPassword.c_str());
  }
  // Fresh from the server, not from a cache on the way.
  curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
  headers = curl_slist_append(headers, "Pragma: no-cache");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &d);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &d);
  const CURLcode result = curl_easy_perform(c);
  curl_slist_free_all(headers);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return result == CURLE_OK && !d.TooLarge && status >= 200 && status < 300;
}

void TTalvexIO::LoadFromURL(const std::string& address) {
  if (!HttpLibraryReady()) {
    AbortFlag = true;
    return;
  }
  if (StartInBackground(iotAddress, [this, address] { LoadFromURL(address); })) return;
  AbortFlag = false;
  std::vector<uint8_t> body;
  bool ok = false;
  try {
    ok = DownloadURL(address, body);
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    AbortFlag = true;
    FinishWork();
    return;
  }
  TMemoryStream stream(std::move(body));
  LoadStream(stream);
}

namespace {

void ImportAddress(TTalvexIO& io, const std::string& address) { io.LoadFromURL(address); }

}  // namespace

// Addresses have no registry entry and no file type of their own: the bytes
// decide the format (LoadStream).
const TIOFormat& AddressFormat() {
  static const TIOFormat row{
      .FileType = ioUnknown,
      .NamePrefix = "http://;https://",
      .Import = ImportAddress,
  };
  return row;
}
