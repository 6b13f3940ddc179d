// The body of an endless stream: what was kept for a newcomer, then every
// item of its queue as it comes, flushed piece by piece; or its refusal.
#pragma once
#include <functional>
#include <string_view>
#include <vector>

#include "http/exchange.h"

namespace tvl::http {

// Sends the headers, the replay, then each queued item until the queue
// closes, one of the stop signals fires, the client leaves or a write fails.
// A stop signal ends the stream at once, also in the middle of a write.
// With icyBlock, the audio carries in-stream metadata (see icy.h): the
// block of the title on the air as each item is written.
Task<void> pumpStream(Response& res, std::vector<Bytes>& replay, ByteQueue* queue, Signal* stopA,
                      Signal* stopB = nullptr, std::function<Bytes()> icyBlock = {});

// A stream refused before it starts: the status and one line of plain text.
Task<void> refuseStream(Response& res, int status, std::string_view text);

}  // namespace tvl::http
