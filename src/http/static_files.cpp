/*
 * Answers requests for files compiled into the program. handleStatic maps the path to an embedded
 * file, sets type, caching and policy headers, and passes the file's forms to sendForms. That one
 * picks a coding, answers 304 when the client's tag matches, and otherwise sends a compressed
 * form, or the plain form whole or cut to the part parseRange found. etagOf builds the tags both
 * for the reply and for clientHasIt's comparison, so the two cannot drift apart.
 */
#include "http/static_files.h"

#include <cstdint>

#include "http/compress.h"
#include "http/embedded.h"
#include "http/page_policy.h"
#include "http/routes.h"

namespace tvl::http {

// Suffixes are compared with case, so "logo.PNG" ends up as application/octet-stream.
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
  if (ends(".webmanifest")) return "application/manifest+json";
  return "application/octet-stream";
}

// Writes from and len only on Ok; sendForms relies on this, presetting them to the whole body.
// With size 1000, "bytes=200-299" gives from 200 and len 100, and "bytes=-300" gives from 700 and
// len 300.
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
      // The test comes before the multiplication, so out never wraps; once it reaches SIZE_MAX,
      // further digits leave it there.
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
    // A suffix longer than the file means all of it: "-5000" of 1000 bytes gives from 0 and len
    // 1000.
    if (y > size) y = size;
    from = size - y;
    len = y;
    return RangeResult::Ok;
  }
  if (!num(a, x)) return RangeResult::None;
  // An open end such as "500-" is cut to the last byte below: 500 to 999 of 1000, so len 500.
  if (b.empty()) y = SIZE_MAX;
  else if (!num(b, y) || y < x) return RangeResult::None;
  // An empty file always leaves here, so size - 1 below cannot wrap.
  if (x >= size) return RangeResult::Unsatisfiable;
  // Clamping must precede the length sum: for "0-" the unclamped SIZE_MAX + 1 would wrap to 0.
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
    // Only direct children are listed: "assets/app.js" shows as "app.js", while "assets/img/a.png"
    // is left out.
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

  // The listing's links are relative and resolve under /assets/ only when the address ends in a
  // slash, hence the redirect.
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
  // A type already on the response is kept, such as the one set above for a .webmanifest path.
  if (res.headers().find("Content-Type") == res.headers().end())
    res.setHeader("Content-Type", contentTypeFor(name));
  if (name.ends_with(".html")) setPagePolicy(res, name);
  // Pages ask for their assets with the program's version in the query, so
  // a new version is a new address: those may be kept for good.
  if (!name.ends_with(".html") && req.hasQueryParam("v")) res.setHeader("Cache-Control", kImmutable);
  co_await sendForms(req, res, Forms{f->data, f->gzip, f->br, f->hash, true});
}

namespace {

// Each coding gets its own tag because its bytes differ: hash abc gives "abc", "abc-gz" or
// "abc-br", quotes included.
std::string etagOf(std::string_view hash, Coding c) {
  std::string tag = "\"" + std::string(hash);
  if (c == Coding::gzip) tag += "-gz";
  if (c == Coding::br) tag += "-br";
  return tag + "\"";
}

// Whether If-None-Match names one of the body's forms (any form will do:
// the client decodes the copy it holds itself), or is "*".
bool clientHasIt(std::string_view header, std::string_view hash) {
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t comma = header.find(',', at);
    std::string_view tag = header.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) tag.remove_prefix(1);
    while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) tag.remove_suffix(1);
    if (tag == "*") return true;
    // If-None-Match compares weakly, so W/"abc" counts the same as "abc".
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    for (Coding c : {Coding::identity, Coding::gzip, Coding::br})
      if (tag == etagOf(hash, c)) return true;
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return false;
}

}  // namespace

Task<void> sendForms(Request& req, Response& res, const Forms& f) {
  std::string range = req.header("Range");
  bool compressed = !f.gzip.empty() || !f.br.empty();
  // A Range header forces the plain form, so that offsets and the total size count uncompressed
  // bytes.
  Coding c = range.empty() ? chooseCoding(req.header("Accept-Encoding"), !f.gzip.empty(), !f.br.empty())
                           : Coding::identity;
  // Sent even when the plain form is chosen, since a shared cache must not reuse this reply for a
  // client with another Accept-Encoding.
  if (compressed) res.setHeader("Vary", "Accept-Encoding");
  res.setHeader("ETag", etagOf(f.hash, c));
  std::string inm = req.header("If-None-Match");
  // Tested before the range is parsed, so a matching tag yields 304 even for a range request.
  if (!inm.empty() && clientHasIt(inm, f.hash) && (req.method == "GET" || req.method == "HEAD")) {
    res.setStatus(304);
    co_await res.send("");
    co_return;
  }
  if (c != Coding::identity) {
    res.setHeader("Content-Encoding", codingName(c));
    std::string_view body = c == Coding::br ? f.br : f.gzip;
    if (f.lasting) co_await res.sendStatic(body);
    else co_await res.send(body);
    co_return;
  }
  res.setHeader("Accept-Ranges", "bytes");
  std::size_t from = 0, len = f.identity.size();
  switch (parseRange(range, f.identity.size(), from, len)) {
    case RangeResult::None:
      break;
    case RangeResult::Unsatisfiable:
      res.setStatus(416);
      // A 416 reply names the full size, from which the client can form a valid range.
      res.setHeader("Content-Range", "bytes */" + std::to_string(f.identity.size()));
      co_await res.send("");
      co_return;
    case RangeResult::Ok:
      res.setStatus(206);
      // The last position is inclusive: from 200 and len 100 of 1000 give "bytes 200-299/1000". Ok
      // implies len of at least 1.
      res.setHeader("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(from + len - 1) +
                                         "/" + std::to_string(f.identity.size()));
      break;
  }
  std::string_view body = f.identity.substr(from, len);
  if (f.lasting) co_await res.sendStatic(body);
  else co_await res.send(body);
}

}  // namespace tvl::http
