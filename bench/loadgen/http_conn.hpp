// One keep-alive HTTP/1.1 client connection for short requests: the station's
// API actions, its joins and the source's uploads. Reconnects when the
// server closed the previous exchange.
#pragma once
#include <optional>
#include <string>
#include <tuple>

#include "common.hpp"
#include "http_wire.hpp"

namespace bench {

struct Reply {
  int status = 0;  // 0: no answer (connection failed)
  std::string body;
};

class HttpConn {
 public:
  HttpConn(asio::any_io_executor ex, tcp::endpoint ep) : ex_(ex), ep_(ep) {}

  // Later requests come from this local address (another loopback one):
  // the station limits joins per client address.
  void from(asio::ip::address a) {
    if (from_ == a) return;
    from_ = a;
    sock_.reset();
  }

  // `headers` are extra header lines, each ending in "\r\n".
  Task<Reply> request(std::string method, std::string target, std::string body, std::string headers) {
    Reply r;
    if (!sock_) {
      sock_.emplace(ex_);
      boost::system::error_code ec;
      if (from_) {
        sock_->open(ep_.protocol(), ec);
        if (!ec) sock_->bind(tcp::endpoint(*from_, 0), ec);
      }
      if (!ec) std::tie(ec) = co_await sock_->async_connect(ep_, useTuple);
      if (ec) {
        sock_.reset();
        co_return r;
      }
      sock_->set_option(tcp::no_delay(true));
      buf_.clear();
    }
    std::string head = method + " " + target + " HTTP/1.1\r\nHost: " + ep_.address().to_string() + ":" +
                       std::to_string(ep_.port()) + "\r\n" + headers +
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    std::array<asio::const_buffer, 2> out{asio::buffer(head), asio::buffer(body)};
    auto [wec, wn] = co_await asio::async_write(*sock_, out, useTuple);
    if (wec) {
      sock_.reset();
      co_return r;
    }
    auto [rec, hn] = co_await asio::async_read_until(*sock_, asio::dynamic_buffer(buf_), "\r\n\r\n", useTuple);
    if (rec) {
      sock_.reset();
      co_return r;
    }
    ResponseHead h = parseHead(std::string_view(buf_).substr(0, hn));
    buf_.erase(0, hn);
    if (h.chunked) {
      ChunkedDecoder dec;
      auto sink = [&](const char* p, std::size_t n) { r.body.append(p, n); };
      for (;;) {
        if (!dec.feed(buf_.data(), buf_.size(), sink)) break;
        buf_.clear();
        if (dec.done()) break;
        std::array<char, 4096> tmp;
        auto [ec, n] = co_await sock_->async_read_some(asio::buffer(tmp), useTuple);
        if (ec) break;
        buf_.assign(tmp.data(), n);
      }
      buf_.clear();
    } else if (h.length >= 0) {
      if (buf_.size() < std::size_t(h.length)) {
        auto [ec, n] = co_await asio::async_read(*sock_, asio::dynamic_buffer(buf_),
                                                 asio::transfer_exactly(std::size_t(h.length) - buf_.size()), useTuple);
        if (ec) {
          sock_.reset();
          co_return r;
        }
      }
      r.body = buf_.substr(0, std::size_t(h.length));
      buf_.erase(0, std::size_t(h.length));
    }
    r.status = h.status;
    if (h.close || (!h.chunked && h.length < 0)) sock_.reset();
    co_return r;
  }

 private:
  asio::any_io_executor ex_;
  tcp::endpoint ep_;
  std::optional<asio::ip::address> from_;
  std::optional<tcp::socket> sock_;
  std::string buf_;
};

// Reads a text or integer member from a compact JSON reply ("" when absent).
inline std::string jsonMember(const std::string& body, const std::string& key) {
  // Takes the first match at any nesting depth, and the colon must directly follow the key's
  // closing quote. The 3 skipped below are the two quotes and that colon.
  std::size_t at = body.find("\"" + key + "\":");
  if (at == std::string::npos) return "";
  at += key.size() + 3;
  while (at < body.size() && body[at] == ' ') ++at;
  // Text runs to the next quote; escapes are not decoded.
  if (at < body.size() && body[at] == '"') {
    std::size_t end = body.find('"', at + 1);
    return end == std::string::npos ? "" : body.substr(at + 1, end - at - 1);
  }
  // A bare value is a run of letters, digits and '-', so -12, true and null all come back as text.
  std::size_t end = at;
  while (end < body.size() && (std::isalnum(static_cast<unsigned char>(body[end])) || body[end] == '-')) ++end;
  return body.substr(at, end - at);
}

}  // namespace bench
