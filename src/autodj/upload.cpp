// The upload is read without any lock held; the file is scanned and written
// off the I/O threads, and only one copy of it is held in memory.
#include "autodj/upload.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "autodj/adj_convert.h"
#include "autodj/adj_sound.h"
#include "autodj/adj_store.h"
#include "autodj/autodj.h"
#include "core/api_error.h"
#include "core/digest.h"
#include "core/files.h"
#include "core/worker_pool.h"
#include "core/ids.h"
#include "core/text.h"
#include "http/routes.h"
#include "relay/id3.h"
#include "relay/mp3scan.h"
#include "autodj/adj_state.h"

namespace tvl {
namespace {

bool wellFormedEscapes(const std::string& s) {
  // The cast matters because isxdigit is undefined for negative char values.
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] == '%' && (i + 2 >= s.size() || !hex(s[i + 1]) || !hex(s[i + 2]))) return false;
  return true;
}

}  // namespace

// Escapes are checked before decoding. An empty result is not an error: addTrack then stores the
// name "Track".
std::string adjNameFrom(const std::string& header) {
  if (!wellFormedEscapes(header)) return "";
  return cleanText(queryUnescape(header), 120);
}

AdjTags adjTagsOf(std::string_view file) {
  Id3Tags t = readId3(file);
  return AdjTags{cleanText(t.title, 120), cleanText(t.artist, 120)};
}

}  // namespace tvl

namespace tvl::http {
namespace {

// The text's 300 and the enforced byte limit must change together: 300 * 1,048,576 = 314,572,800.
ApiErr errBig() { return ApiErr(413, "The file is too large.", "adj_big", {{"mb", kAdjMaxMB}}); }
ApiErr errFail() { return ApiErr(400, "The upload did not complete. Please try again.", "adj_fail"); }
ApiErr errType() { return ApiErr(400, "Please upload an MP3 file.", "adj_type"); }
ApiErr errFull() { return ApiErr(409, "The music list is full.", "adj_full", {{"n", kAdjMaxTracks}}); }
ApiErr errWrite() { return ApiErr(500, "The program cannot save the file.", "adj_write"); }

// The work done off the I/O threads, sharing the file with the handler.
struct Upload {
  std::string data;
  std::size_t frames = 0;
  double seconds = 0;
  std::optional<AdjSound> sound;
  AdjTags tags;
  bool inFormat = false;
  bool written = false;
  std::string hash;  // of the bytes as received
};

Task<void> scan(std::shared_ptr<Upload> u) {
  std::function<void()> work = [u] {
    u->hash = sha256Hex(u->data);
    std::vector<mp3Frame> fs = mp3Frames(u->data);
    // Another rate or channel count is encoded into the station's format
    // now, once, so playout never changes the stream's format; the original
    // is not kept.
    if (fs.size() >= 10 && !adjInStationFormat(fs)) {
      if (std::optional<std::string> c = adjConvertToStation(u->data, fs)) {
        u->data = std::move(*c);
        fs = mp3Frames(u->data);
      }
    }
    u->frames = fs.size();
    u->inFormat = adjInStationFormat(fs);
    for (const mp3Frame& f : fs) u->seconds += f.dur;
    if (u->frames >= 10) u->sound = adjSoundStored(adjMeasureSound(u->data));
    u->tags = adjTagsOf(u->data);
  };
  try {
    co_await runOnWorkerPool(std::move(work));
  } catch (const std::exception&) {
    u->frames = 0;  // no memory for the scan: read as no audio
  }
}

Task<void> store(std::shared_ptr<Upload> u, std::string dir, std::string file) {
  std::function<void()> work = [u, dir, file] {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(dir).parent_path(), ec);
    // Only the parent folders come from create_directories, so that this last one gets mode 0750.
    // From the second upload on, EEXIST is the normal case.
    if (::mkdir(dir.c_str(), 0750) != 0 && errno != EEXIST) return;
    std::string path = dir + "/" + file;
    // Unlike a mode given at creation, chmod is not narrowed by the umask.
    u->written = writeFileMode(path, u->data, 0644) && ::chmod(path.c_str(), 0644) == 0;
    if (!u->written) ::unlink(path.c_str());
  };
  try {
    co_await runOnWorkerPool(std::move(work));
  } catch (const std::exception&) {
    u->written = false;
  }
}

bool authed(AdjInside& s, const Request& req) { return s.parent.signedIn(req.header("X-TVL-Token")); }

bool libraryFull(AdjInside& s) {
  std::lock_guard lk(s.adj.mu);
  return s.adj.Tracks.size() >= kAdjMaxTracks;
}

// The track that holds the same bytes already, or null.
std::optional<std::pair<std::string, std::string>> sameContent(AdjInside& s, const std::string& hash) {
  if (hash.empty()) return std::nullopt;
  std::lock_guard lk(s.adj.mu);
  for (const adjTrack& t : s.adj.Tracks)
    if (t.Hash == hash) return std::make_pair(t.ID, adjShownName(t));
  return std::nullopt;
}

// Lists the stored track; when the list cannot be written, the track and
// its file go again.
void append(AdjInside& s, adjTrack t) {
  std::string file = adjMusicDir(s.dataDir) + "/" + t.File;
  std::lock_guard lk(s.adj.mu);
  s.adj.Tracks.push_back(std::move(t));
  if (adjSaveLocked(s)) return;
  s.adj.Tracks.pop_back();
  ::unlink(file.c_str());
  throw errDataWrite();
}

// Every refusal in its order; the stored track's answer otherwise.
Task<nlohmann::json> addTrack(AdjInside& s, Request& req) {
  if (!authed(s, req)) throw errSession();
  if (req.method != "POST") throw ApiErr(405, "POST only.", "unknown");
  long long declared = req.contentLength();
  if (declared > static_cast<long long>(kAdjMaxBytes)) throw errBig();
  Body body = co_await req.readBody(kAdjMaxBytes + 1);
  if (body.failed) throw errFail();
  if (body.data.size() > kAdjMaxBytes) throw errBig();
  if (!body.whole) throw errFail();
  std::string name = adjNameFrom(req.header("X-TVL-Name"));
  co_return co_await adjAddFile(s, body.data, name);
}

}  // namespace

}  // namespace tvl::http

namespace tvl {

Task<nlohmann::json> adjAddFile(AdjInside& s, std::string& data, const std::string& shownName) {
  using namespace http;
  auto u = std::make_shared<Upload>();
  u->data = std::move(data);
  std::string name = shownName;
  co_await scan(u);  // converts, too: the caller waits for it
  if (u->frames < 10 || u->seconds < 1.0) throw errType();
  // The same file again is not stored twice: the answer names the track
  // that has it, and the list stays as it was.
  if (auto same = sameContent(s, u->hash)) {
    nlohmann::json out = adjPublic(s);
    out["dup"] = {{"id", same->first}, {"n", same->second}};
    co_return out;
  }
  if (libraryFull(s)) throw errFull();
  std::string id = rid(6);
  std::string file = adjFileName(id);
  co_await store(u, adjMusicDir(s.dataDir), file);
  if (!u->written) throw errWrite();
  if (name.empty()) name = "Track";
  append(s, adjTrack{id, file, name, std::trunc(u->seconds * 100) / 100, u->sound, u->tags, u->inFormat, u->hash});
  adjPoke(s);
  co_return adjPublic(s);
}

}  // namespace tvl

namespace tvl::http {

Task<void> handleAdjAdd(AutoDj& adj, Request& req, Response& res) {
  int status = 200;
  nlohmann::json reply;
  try {
    reply = co_await addTrack(adj.in_, req);
  } catch (const ApiErr& e) {
    status = e.code;
    reply = {{"ok", false}, {"error", e.msg}, {"code", e.ecode}, {"vars", e.vars}};
  }
  co_await writeJSON(res, status, reply);
}

}  // namespace tvl::http
