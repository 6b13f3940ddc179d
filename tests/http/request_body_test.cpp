// How HTTP/1.1 request bodies are framed, waited for and refused, over raw
// sockets: transfer codings, a body that stalls, "Expect: 100-continue" and
// a body too large to take.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/test_station.h"

using namespace tvltest;
using namespace std::chrono_literals;

namespace {

int countOf(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

bool hasWholeReply(const std::string& raw) {
  auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  auto cl = raw.find("Content-Length: ");
  if (cl == std::string::npos || cl > end) return true;
  return raw.size() >= end + 4 + std::stoul(raw.substr(cl + 16));
}
}  // namespace

// Only "chunked" frames a body. Anything else is refused and the connection
// closed, so bytes after the header are never read as a request of their own.
TEST(RequestBody, TransferCodingsOtherThanChunkedAreRefused) {
  TestStation st;
  const std::string smuggled = "GET /api/status HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    const char* what;
    std::string head;  // header lines after the request line
    std::string body;
    std::string status;
  } cases[] = {
      {"gzip alone", "Transfer-Encoding: gzip\r\n", smuggled, "400 Bad Request"},
      {"chunked not last", "Transfer-Encoding: chunked, gzip\r\n", smuggled, "400 Bad Request"},
      {"a coding before chunked", "Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n" + smuggled,
       "501 Not Implemented"},
      {"two fields, chunked last", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
       "0\r\n\r\n" + smuggled, "501 Not Implemented"},
      {"chunked twice", "Transfer-Encoding: chunked, chunked\r\n", "0\r\n\r\n" + smuggled, "400 Bad Request"},
      {"unknown coding and a length", "Transfer-Encoding: gzip\r\nContent-Length: 3\r\n", "abc" + smuggled,
       "400 Bad Request"},
      {"length then chunked", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n" + smuggled,
       "400 Bad Request"},
      {"chunked then length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "0\r\n\r\n" + smuggled,
       "400 Bad Request"},
      {"empty coding", "Transfer-Encoding: \r\n", smuggled, "400 Bad Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string raw = rawExchange(st.port(), "POST /api/status HTTP/1.1\r\nHost: x\r\n" + c.head + "\r\n" + c.body);
    EXPECT_EQ(statusLine(raw), "HTTP/1.1 " + c.status);
    EXPECT_EQ(countOf(raw, "HTTP/1.1 "), 1) << raw;  // the trailing request was never served
    EXPECT_NE(raw.find("Connection: close\r\n"), std::string::npos);
  }
  // HTTP/1.0 knows no transfer codings.
  std::string old = rawExchange(st.port(), "POST /api/status HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
  EXPECT_EQ(statusLine(old), "HTTP/1.1 400 Bad Request");

  // Chunked alone, in any case, is read as usual, and the connection lives on.
  std::string tok = st.setUp();
  std::string body = R"({"station":"Chunky FM"})";
  char size[16];
  std::snprintf(size, sizeof size, "%zx", body.size());
  std::string two = rawExchange(st.port(), "POST /api/settings HTTP/1.1\r\nHost: x\r\nX-TVL-Token: " + tok +
                                               "\r\nTransfer-Encoding: Chunked\r\n\r\n" + size + "\r\n" + body +
                                               "\r\n0\r\n\r\n" + "GET /api/status HTTP/1.1\r\nHost: x\r\n"
                                               "Connection: close\r\n\r\n");
  EXPECT_EQ(countOf(two, "HTTP/1.1 200 OK"), 2) << two;
  EXPECT_EQ(st.api("status").json()["station"], "Chunky FM");
}

// A body that stops coming closes its connection after the stall time; a
// slow body that keeps moving is read to its end however long it takes.
TEST(RequestBody, AStalledBodyClosesTheConnection) {
  tvl::Timing t = TestStationOptions::fastTiming();
  t.bodyReadStall = 300ms;
  TestStation st({"", t});
  std::string tok = st.setUp();

  RawConn stalled(st.port());
  ASSERT_TRUE(stalled.send("POST /api/settings HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n{"));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(stalled.readToClose(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  std::string body = R"({"station":"Slow FM"})";
  RawConn trickle(st.port());
  ASSERT_TRUE(trickle.send("POST /api/settings HTTP/1.1\r\nHost: x\r\nX-TVL-Token: " + tok +
                           "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
  for (char c : body) {  // 21 bytes, 100 ms apart: far longer than the stall, never stalled
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(trickle.send(std::string(1, c)));
  }
  trickle.readUntil(hasWholeReply, 3s);
  EXPECT_EQ(statusLine(trickle.got()), "HTTP/1.1 200 OK");
  EXPECT_EQ(st.api("status").json()["station"], "Slow FM");
}

// A client that waits for "100 Continue" gets it once its body is wanted,
// and a refusal without it when the body is refused unread.
TEST(RequestBody, ExpectContinueIsAnswered) {
  TestStation st;
  std::string tok = st.setUp();
  std::string body = R"({"station":"Patient FM"})";
  RawConn c(st.port());
  ASSERT_TRUE(c.send("POST /api/settings HTTP/1.1\r\nHost: x\r\nX-TVL-Token: " + tok +
                     "\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
  c.readUntil([](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; }, 3s);
  ASSERT_EQ(c.got(), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(c.send(body + "GET /api/status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  EXPECT_TRUE(c.readToClose(3s));
  EXPECT_EQ(countOf(c.got(), "HTTP/1.1 200 OK"), 2) << c.got();
  EXPECT_EQ(st.api("status").json()["station"], "Patient FM");

  // Too large a track: refused before a byte of it is sent.
  RawConn big(st.port());
  ASSERT_TRUE(big.send("POST /api/adjadd HTTP/1.1\r\nHost: x\r\nX-TVL-Token: " + tok +
                       "\r\nExpect: 100-continue\r\nContent-Length: 400000000\r\n\r\n"));
  EXPECT_TRUE(big.readToClose(3s));
  EXPECT_EQ(statusLine(big.got()), "HTTP/1.1 413 Payload Too Large");
  EXPECT_EQ(big.got().find("100 Continue"), std::string::npos);
  EXPECT_NE(big.got().find("Connection: close\r\n"), std::string::npos);
}

// A client that sends its whole body before it reads (as most libraries
// do) sees the 413, not a reset connection: the station reads and drops a
// bounded amount of what it refused before it closes.
TEST(RequestBody, ARefusedBodyIsDrainedSoTheRefusalArrives) {
  TestStation st;
  std::string tok = st.setUp();
  RawConn c(st.port(), 16 * 1024);
  ASSERT_TRUE(c.send("POST /api/adjadd HTTP/1.1\r\nHost: x\r\nX-TVL-Token: " + tok +
                     "\r\nContent-Length: 400000000\r\n\r\n"));
  // Far more than the kernel's buffers hold, less than the station drains.
  EXPECT_TRUE(c.send(std::string(768 * 1024, 'x'))) << "the connection was reset under the sender";
  c.readUntil(hasWholeReply, 5s);
  EXPECT_EQ(statusLine(c.got()), "HTTP/1.1 413 Payload Too Large");
  EXPECT_NE(c.got().find("\"code\":\"adj_big\""), std::string::npos) << c.got();
}
