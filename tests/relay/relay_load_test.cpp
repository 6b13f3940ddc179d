// A self-check under load rather than a timing test: 200 streams open while
// two producers post 40 chunks between them and more readers join midway.
// Every early reader must get every chunk once, all in the same order; a
// reader that joined midway gets a gap-free tail of that order.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "relay_fixture.h"

using namespace tvltest;
using namespace std::chrono_literals;

namespace {
constexpr std::size_t kChunk = 4096;
constexpr int kChunks = 40;

// The chunk numbers in a body made of whole chunks; empty when it is not.
std::vector<int> chunkOrder(const std::string& body) {
  std::vector<int> order;
  if (body.size() % kChunk) return {};
  for (std::size_t at = 0; at < body.size(); at += kChunk) {
    int n = std::stoi(body.substr(at + 1, body.find('>', at) - at - 1));
    if (body.compare(at, kChunk, chunkBytes(n, kChunk)) != 0) return {};
    order.push_back(n);
  }
  return order;
}
}  // namespace

TEST(RelayLoad, TwoHundredReadersGetEveryChunk) {
  OnAir a;
  std::vector<std::unique_ptr<Stream>> early, late;
  for (int i = 0; i < 150; ++i) {
    early.push_back(std::make_unique<Stream>(a.st.port(), OnAir::target(a.addListener())));
    ASSERT_EQ(early.back()->status(), 200);
  }
  std::vector<Cred> lateCreds;
  for (int i = 0; i < 50; ++i) lateCreds.push_back(a.addListener());

  auto producer = [&](int first) {
    for (int i = first; i < kChunks; i += 2) a.post(chunkBytes(i, kChunk));
  };
  std::thread p1(producer, 0), p2(producer, 1);
  for (const auto& c : lateCreds) late.push_back(std::make_unique<Stream>(a.st.port(), OnAir::target(c)));
  p1.join();
  p2.join();

  std::vector<int> reference = chunkOrder(early[0]->readAtLeast(kChunk * kChunks, 10s));
  ASSERT_EQ(reference.size(), std::size_t(kChunks));
  std::vector<int> sorted = reference;
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < kChunks; ++i) ASSERT_EQ(sorted[std::size_t(i)], i);

  for (auto& s : early) ASSERT_EQ(chunkOrder(s->readAtLeast(kChunk * kChunks, 10s)), reference);
  for (auto& s : late) {
    ASSERT_EQ(s->status(), 200);
    // Whatever it got must be a gap-free tail ending with the last chunk.
    std::vector<int> got = chunkOrder(s->readAtLeast(kChunk, 10s));
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((got.empty() || got.back() != reference.back()) && std::chrono::steady_clock::now() < deadline)
      got = chunkOrder(s->readAtLeast(s->body().size() + 1, 200ms));
    ASSERT_FALSE(got.empty());
    std::vector<int> tail(reference.end() - std::ptrdiff_t(got.size()), reference.end());
    EXPECT_EQ(got, tail);
  }
  EXPECT_EQ(a.srv().relay.activeListeners(), 200);
}
