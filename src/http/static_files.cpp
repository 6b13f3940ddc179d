#include "http/static_files.h"

#include <cstdint>

#include "http/embedded.h"
#include "http/page_policy.h"
#include "http/routes.h"

namespace tvl::http {

std::string contentTypeFor(std::string_view name) {
  auto ends = [&](std::string_view ext) {
    return name.size() >= ext.size() && name.substr(name.size() - ext.size()) == ext;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".txt")) return "text/plain; charset=utf-8";
  if (ends(".json")) return "application/json";
  return "application/octet-stream";
}

RangeResult parseRange(std::string_view h, std::size_t size, std::size_t& from, std::size_t& len) {
  if (h.substr(0, 6) != "bytes=") return RangeResult::None;
  std::string_view rangeSet = h.substr(6);
  while (!rangeSet.empty() && rangeSet.front() == ' ') rangeSet.remove_prefix(1);
  while (!rangeSet.empty() && rangeSet.back() == ' ') rangeSet.remove_suffix(1);
  if (rangeSet.find(',') != std::string_view::npos) return RangeResult::None;
  auto dash = rangeSet.find('-');
  if (dash == std::string_view::npos) return RangeResult::None;
  // Digits only; a number too large to hold stands for "beyond any file",
  // which is what it means.
  auto num = [](std::string_view t, std::size_t& out) {
    if (t.empty()) return false;
    out = 0;
    for (char c : t) {
      if (c < '0' || c > '9') return false;
      std::size_t d = std::size_t(c - '0');
      out = out > (SIZE_MAX - d) / 10 ? SIZE_MAX : out * 10 + d;
    }
    return true;
  };
  std::string_view a = rangeSet.substr(0, dash), b = rangeSet.substr(dash + 1);
  std::size_t x = 0, y = 0;
  // A range that does not parse, or whose end lies before its start, is no
  // range at all: the header is ignored and the whole file is sent.
  if (a.empty()) {  // the last y bytes
    if (!num(b, y)) return RangeResult::None;
    if (y == 0 || size == 0) return RangeResult::Unsatisfiable;
    if (y > size) y = size;
    from = size - y;
    len = y;
    return RangeResult::Ok;
  }
  if (!num(a, x)) return RangeResult::None;
  if (b.empty()) y = SIZE_MAX;
  else if (!num(b, y) || y < x) return RangeResult::None;
  if (x >= size) return RangeResult::Unsatisfiable;
  if (y >= size) y = size - 1;
  from = x;
  len = y - x + 1;
  return RangeResult::Ok;
}

namespace {
Task<void> notFound(Response& res) {
  res.setStatus(404);
  res.setHeader("Content-Type", "text/plain; charset=utf-8");
  res.setHeader("X-Content-Type-Options", "nosniff");
  co_await res.send("404 page not found\n");
}

Task<void> assetsListing(Response& res) {
  std::string body = "<pre>\n";
  for (const auto& f : embeddedFiles()) {
    if (f.name.substr(0, 7) != "assets/") continue;
    std::string n(f.name.substr(7));
    if (n.find('/') != std::string::npos) continue;
    body += "<a href=\"" + n + "\">" + n + "</a>\n";
  }
  body += "</pre>\n";
  res.setHeader("Content-Type", "text/html; charset=utf-8");
  setPagePolicy(res, "assets/");
  co_await res.send(body);
}
}  // namespace

Task<void> handleStatic(Request& req, Response& res) {
  const std::string& path = req.path;
  if (path.ends_with(".webmanifest")) res.setHeader("Content-Type", "application/manifest+json");
  if (path.ends_with(".html") || path == "/") res.setHeader("Cache-Control", "no-cache");
  res.setHeader("X-Content-Type-Options", "nosniff");
  res.setHeader("Referrer-Policy", "same-origin");

  if (path == "/assets") {
    co_await redirectTo(req, res, "/assets/");
    co_return;
  }
  if (path == "/assets/") {
    co_await assetsListing(res);
    co_return;
  }
  std::string name = path == "/" ? "index.html" : path.substr(1);
  const EmbeddedFile* f = findEmbedded(name);
  if (!f) {
    co_await notFound(res);
    co_return;
  }
  if (res.headers().find("Content-Type") == res.headers().end())
    res.setHeader("Content-Type", contentTypeFor(name));
  if (name.ends_with(".html")) setPagePolicy(res, name);
  res.setHeader("Accept-Ranges", "bytes");
  std::size_t from = 0, len = f->data.size();
  switch (parseRange(req.header("Range"), f->data.size(), from, len)) {
    case RangeResult::None:
      break;
    case RangeResult::Unsatisfiable:
      res.setStatus(416);
      res.setHeader("Content-Range", "bytes */" + std::to_string(f->data.size()));
      co_await res.send("");
      co_return;
    case RangeResult::Ok:
      res.setStatus(206);
      res.setHeader("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(from + len - 1) +
                                         "/" + std::to_string(f->data.size()));
      break;
  }
  std::string_view body = f->data.substr(from, len);
  co_await res.sendStatic(body);
}

}  // namespace tvl::http
