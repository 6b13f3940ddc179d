#include <string_view>
#include <vector>

#include "core/json_text.h"
#include "core/text.h"

#include "http/routes.h"
#include "http/static_files.h"

namespace tvl::http {

std::string cleanPath(const std::string& p) {
  if (p.empty()) return "/";
  std::string in = p[0] == '/' ? p : "/" + p;
  std::vector<std::string> parts;
  std::size_t i = 1;
  while (i <= in.size()) {
    std::size_t j = in.find('/', i);
    if (j == std::string::npos) j = in.size();
    std::string seg = in.substr(i, j - i);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (auto& s : parts) out += "/" + s;
  if (out.empty()) return "/";
  if (in.size() > 1 && in.back() == '/') out += "/";
  return out;
}

namespace {
bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}
bool isSubDelim(unsigned char c) { return std::string_view("!$&'()*+,;=").find(char(c)) != std::string_view::npos; }

void appendEscaped(std::string& out, unsigned char c) {
  static const char hex[] = "0123456789ABCDEF";
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 15];
}
}  // namespace

std::string redirectLocation(const std::string& path, const std::string& query) {
  // The path was decoded: every byte that is not a plain path character is
  // escaped again, "%" and "\\" included. Repeated slashes were cleaned
  // away, and an escaped backslash is no slash to a browser, so the result
  // stays on this site.
  std::string out;
  for (unsigned char c : path) {
    if (isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/') out += char(c);
    else appendEscaped(out, c);
  }
  if (out.empty() || out[0] != '/') out.insert(0, "/");
  while (out.size() > 1 && out[1] == '/') out.erase(0, 1);
  if (query.empty()) return out;
  // The query is passed on as it was sent (its escapes stay), but a byte
  // that has no place in a URL is escaped.
  out += '?';
  for (unsigned char c : query) {
    if (isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/' || c == '?' || c == '%') out += char(c);
    else appendEscaped(out, c);
  }
  return out;
}

Task<void> redirectTo(Request& req, Response& res, const std::string& path) {
  std::string to = redirectLocation(path, req.query);
  res.setStatus(301);
  res.setHeader("Location", to);
  res.setHeader("Content-Type", "text/html; charset=utf-8");
  std::string body;
  if (req.method == "GET") body = "<a href=\"" + htmlEscape(to) + "\">Moved Permanently</a>.\n\n";
  co_await res.send(body);
}

Task<void> writeJSON(Response& res, int status, const nlohmann::json& v) {
  res.setStatus(status);
  res.setHeader("Content-Type", "application/json; charset=utf-8");
  res.setHeader("Cache-Control", "no-store");
  std::string text = encodeJSON(v) + "\n";
  co_await res.send(text);
}

}  // namespace tvl::http
