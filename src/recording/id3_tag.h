// The ID3v2.4 tag at the front of a recording. It has one fixed size, so it
// is written before the first audio and written again in place when the show
// ends (with its length and chapters) or is renamed: the file is playable at
// every moment, even when the station dies mid-show.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "recording/rec_entry.h"

namespace tvl {

inline constexpr std::size_t kRecTagBytes = 64 * 1024;

struct RecTagInfo {
  std::string title;
  std::string station;
  std::string desc;
  std::int64_t start = 0;   // Unix seconds
  std::int64_t lenMs = 0;   // 0: not known yet
  std::vector<RecChapter> chapters;
};

// Exactly kRecTagBytes: the frames, then zero padding. Chapters that do not
// fit (or beyond 255) are left out; the chapters' ends are the next one's
// start and, for the last, the length.
std::string recId3Tag(const RecTagInfo& info);

// The size of an ID3v2 tag at the start of data (header, frames, padding,
// footer), 0 when there is none.
std::size_t id3TagSize(const std::string& data);

}  // namespace tvl
