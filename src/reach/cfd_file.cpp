/*
 * Provides the tunnel client's executable, downloading it when the copy on disk is missing or does
 * not match its digest. cfdEnsure drives the work: it settles the path, asks cfdSource for an
 * address and digest, takes the job's lock, looks at the file again and only then calls download.
 * The bytes are hashed as they are written to a ".part" file, which takes the final name once size
 * and digest have passed. Results are texts, with "" meaning success. The environment is read
 * afresh on each call, and the caller's mutex is what keeps two jobs off the same ".part" file.
 */
#include "reach/cfd_file.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/status.h"
#include "reach/http_fetch.h"

namespace tvl {
namespace {

constexpr std::int64_t kMinSize = 1 << 20;          // a smaller file is no client
constexpr std::int64_t kMaxSize = 300ll << 20;      // never take more than this
constexpr const char* kReleaseFolder = "https://github.com/cloudflare/cloudflared/releases/download/2026.6.1/";

// The file name is appended to kReleaseFolder and the digest belongs to exactly those bytes, so a
// new release means changing the folder and each platform's digest together.
struct Pin {
  const char* file;
  const char* sha256;
};

// The client build for the platform this program was built for, or none.
const Pin* platformPin() {
#if defined(_WIN32) && (defined(_M_X64) || defined(__x86_64__))
  static const Pin pin{"cloudflared-windows-amd64.exe",
                       "5253e66f1f493c4e13539749f1aa86fd0c61e3072900fec29a44ba046a6d97e2"};
  return &pin;
#elif defined(__linux__) && defined(__x86_64__)
  static const Pin pin{"cloudflared-linux-amd64", "5861a10a438fe8ddcfebb3b830f83966cbf193edafce0fe2eeb198fbae1f7a22"};
  return &pin;
#elif defined(__linux__) && defined(__aarch64__)
  static const Pin pin{"cloudflared-linux-arm64", "59816ce9b16db71f5bc2a86d59b3632a96c8c3ee934bde2bc8641ee83a6070eb"};
  return &pin;
#else
  return nullptr;
#endif
}

// A variable that is set but empty counts as unset.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string lower(std::string s) {
  // The lambda takes unsigned char because tolower is undefined for negative char values.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string ownPath(const std::string& dataDir) {
#ifdef _WIN32
  return dataDir + "/bin/cloudflared.exe";
#else
  return dataDir + "/bin/cloudflared";
#endif
}

// Gives -1 for a missing or non-regular file, which fails any minimum size test.
std::int64_t fileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? std::int64_t(st.st_size) : -1;
}

std::string hex(const unsigned char* d, unsigned n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // High four bits first: the byte 0xAF gives 10 and 15, so "af".
  for (unsigned i = 0; i < n; ++i) {
    out += digits[d[i] >> 4];
    out += digits[d[i] & 15];
  }
  return out;
}

using MdCtx = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;
MdCtx newSha256() {
  MdCtx c(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (c) EVP_DigestInit_ex(c.get(), EVP_sha256(), nullptr);
  return c;
}
// Finalises the context, so it can be called once per digest.
std::string finish(EVP_MD_CTX* c) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_DigestFinal_ex(c, d, &n);
  return hex(d, n);
}

bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    // A write may take only part: of 16384 bytes it may accept 4096, and the loop goes on with the
    // remaining 12288. A result of 0 counts as failure, so the loop cannot spin.
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

// Creates the folder and its missing parents with permissions 0750; a
// folder that is already there keeps its own permissions.
bool makeFolders(const std::filesystem::path& dir) {
  if (dir.empty()) return true;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Parents come first; the recursion ends at a folder that exists or, for a relative path such as
  // "data/bin", at the empty path above "data".
  if (!makeFolders(dir.parent_path())) return false;
  if (::mkdir(dir.c_str(), 0750) != 0 && errno != EEXIST) return false;
  ::chmod(dir.c_str(), 0750);  // whatever the umask took away
  return true;
}

// Downloads src into path + ".part", checks size and digest, makes it
// executable and renames it over path. "" on success.
std::string download(const CfdJob& job, const CfdSource& src, const std::string& path) {
  if (!isLoopbackURL(src.url) && src.url.rfind("https://", 0) != 0) return "download: not an HTTPS address";
  if (!makeFolders(std::filesystem::path(path).parent_path())) return "download: cannot create the folder";
  std::string part = path + ".part";
  // Not executable until the digest has been checked.
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return "download: cannot create the file";
  MdCtx md = newSha256();
  std::int64_t written = 0;
  int lastPct = -1;
  bool tooBig = false, writeFailed = false;
  FetchRequest rq;
  rq.url = src.url;
  rq.headers = {std::string("User-Agent: Tavrilo/") + kVersion};
  rq.timeout = job.timeout;
  rq.httpsOnly = !isLoopbackURL(src.url);
  rq.followRedirects = true;  // release files are served from another host
  rq.abort = job.abort;
  rq.sink = [&](const char* data, size_t n, std::int64_t total) {
    // Tested before writing, so the partial file cannot grow past kMaxSize even when the server
    // announces no length.
    if (written + std::int64_t(n) > kMaxSize) {
      tooBig = true;
      return false;
    }
    if (!writeAll(fd, data, n)) {
      writeFailed = true;
      return false;
    }
    EVP_DigestUpdate(md.get(), data, n);
    written += std::int64_t(n);
    if (total > 0) {
      int pct = int(std::min<std::int64_t>(100, written * 100 / total));
      // Reports only a changed whole percentage: 10,000,000 of 40,000,000 bytes gives 25, and
      // further chunks stay silent until 26. Without a known total nothing is reported.
      if (pct != lastPct && job.progress) job.progress(nullptr, lastPct = pct);
    }
    return true;
  };
  FetchResult r = httpFetch(rq);
  bool synced = ::fsync(fd) == 0;
  ::close(fd);
  std::string err;
  // The sink's own reasons come first, as they say more than a failed transfer. The chain stops at
  // the first failure, so the chmod and the rename happen only after the digest has matched.
  if (tooBig) err = "download too large";
  else if (writeFailed || !synced) err = "download: write failed";
  else if (!r.ok) err = "download: transfer failed";
  else if (r.status != 200) err = "download: HTTP " + std::to_string(r.status);
  else if (written < kMinSize) err = "download too small";
  else if (finish(md.get()) != src.sha256) err = "download: checksum mismatch";
  else if (::chmod(part.c_str(), 0755) != 0) err = "download: chmod failed";
  else if (::rename(part.c_str(), path.c_str()) != 0) err = "download: rename failed";
  if (!err.empty()) ::unlink(part.c_str());
  return err;
}

}  // namespace

std::string cfdPath(const std::string& dataDir) {
  std::string e = env("TVL_CLOUDFLARED");
  return e.empty() ? ownPath(dataDir) : e;
}

CfdSource cfdSource() {
  const Pin* pin = platformPin();
  std::string url = env("TVL_CLOUDFLARED_URL");
  if (url.empty()) {
    if (!pin) return {};
    return {std::string(kReleaseFolder) + pin->file, pin->sha256};
  }
  // A folder address needs a platform file name, so without a pin it yields no source.
  if (url.back() == '/') {
    if (!pin) return {};
    url += pin->file;
  }
  std::string sum = lower(env("TVL_CLOUDFLARED_SHA256"));
  // With no digest given, even a custom address must deliver the pinned bytes.
  if (sum.empty() && pin) sum = pin->sha256;
  // Without a digest there is no source, so cfdEnsure answers "unsupported" instead of fetching
  // something it cannot check.
  if (sum.empty()) return {};
  return {url, sum};
}

std::string sha256File(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  MdCtx md = newSha256();
  std::vector<char> buf(1 << 16);
  ssize_t n;
  while ((n = ::read(fd, buf.data(), buf.size())) > 0) EVP_DigestUpdate(md.get(), buf.data(), size_t(n));
  ::close(fd);
  // A read error gives "", which matches no digest, so cfdEnsure downloads the file again.
  return n < 0 ? "" : finish(md.get());
}

std::string cfdEnsure(const CfdJob& job) {
  std::string path = cfdPath(job.dataDir);
  // A file the operator named is the operator's choice and runs as it is;
  // named but missing, it is fetched there like the station's own copy.
  bool named = path != ownPath(job.dataDir);
  struct stat st {};
  // lstat does not follow links, so a dangling link counts as existing and is reported, not
  // downloaded over.
  if (named && ::lstat(path.c_str(), &st) == 0) return isExecutableFile(path) ? "" : "client not runnable";
  CfdSource src = cfdSource();
  if (src.url.empty()) return "unsupported";
  // One download at a time: a second generation waits and then finds the
  // file that the first one fetched.
  std::unique_lock<std::mutex> dl;
  if (job.oneAtATime) dl = std::unique_lock(*job.oneAtATime);
  // The size test spares hashing a missing or tiny file.
  if (named ? isExecutableFile(path) : fileSize(path) > kMinSize && sha256File(path) == src.sha256) return "";
  // Runs with the job's mutex held, so the callback must not lock it.
  if (job.progress) job.progress("download", 0);
  return download(job, src, path);
}

}  // namespace tvl
