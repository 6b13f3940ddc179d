// A published recording downloads whole, in parts and by HEAD over HTTP/1.1,
// and whole over HTTP/2: announced with its length, sent piece by piece
// from the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "rec_support.h"
#include "support/h2_client.h"

using namespace tvltest;
using namespace std::chrono_literals;

namespace {

// A station whose data folder holds one published recording of n bytes.
struct Published {
  std::string dir = makeTempDir();
  std::string bytes;
  explicit Published(std::size_t n) {
    std::mt19937 rng(7);
    bytes.resize(n);
    for (char& c : bytes) c = char(rng());
    std::filesystem::create_directories(dir + "/recordings");
    std::ofstream(dir + "/recordings/BBBBBBBB.mp3", std::ios::binary) << bytes;
    nlohmann::json idx = {
        {"recs", {{{"id", "BBBBBBBB"}, {"f", "BBBBBBBB.mp3"}, {"size", n}, {"pub", true}, {"start", 1000}}}}};
    std::ofstream(dir + "/recordings.json") << idx.dump();
  }
  ~Published() { std::filesystem::remove_all(dir); }
};

std::string header(const H2Client::Fields& f, const std::string& name) {
  for (const auto& [k, v] : f)
    if (k == name) return v;
  return "";
}

}  // namespace

TEST(RecordingDownload, Http1WholePartsAndHead) {
  Published p(3 * 1024 * 1024 + 123);
  TestStationOptions o;
  o.dataDir = p.dir;
  TestStation st(o);
  std::string size = std::to_string(p.bytes.size());
  Reply whole = st.get("/rec/BBBBBBBB.mp3");
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(whole.headers["Content-Length"], size);
  EXPECT_EQ(whole.headers.count("Transfer-Encoding"), 0u);
  EXPECT_TRUE(whole.body == p.bytes);

  Reply tail = st.get("/rec/BBBBBBBB.mp3", {{"Range", "bytes=1000000-"}});
  ASSERT_EQ(tail.status, 206);
  EXPECT_EQ(tail.headers["Content-Range"], "bytes 1000000-" + std::to_string(p.bytes.size() - 1) + "/" + size);
  EXPECT_TRUE(tail.body == p.bytes.substr(1000000));

  Reply head = request(st.port(), "HEAD", "/rec/BBBBBBBB.mp3");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["Content-Length"], size);
  EXPECT_EQ(head.body, "");
  // The station still answers on a new connection after the HEAD.
  EXPECT_EQ(st.get("/podcast.xml").status, 200);
}

TEST(RecordingDownload, Http2Whole) {
  Published p(2 * 1024 * 1024 + 77);
  TestStationOptions o;
  o.dataDir = p.dir;
  o.tls = true;
  TestStation st(o);
  H2Client::Options co;
  co.window = 1 << 20;
  H2Client c(st.port(), co);
  int id = c.get("/rec/BBBBBBBB.mp3");
  ASSERT_TRUE(c.pumpUntil([&] { return c.streams()[id].closed; }, 20000ms));
  const auto& s = c.streams()[id];
  EXPECT_EQ(s.status, 200);
  EXPECT_EQ(s.error, 0u);
  EXPECT_EQ(header(s.headers, "content-length"), std::to_string(p.bytes.size()));
  EXPECT_TRUE(s.body == p.bytes) << s.body.size() << " of " << p.bytes.size() << " bytes";
}
