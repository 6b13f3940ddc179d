// Fixed sizes of the audience: admission limits, list and log lengths and
// the event queues. Times live in core/timing.h.
#pragma once
#include <cstddef>

namespace tvl::audience {

inline constexpr std::size_t kMaxPending = 200;     // pending requests in approval mode
inline constexpr std::size_t kMaxRegister = 20000;  // listeners in the register
// Per address (a family behind one router never meets them): joins at once
// before they come one by one, listeners waiting for approval, chat messages
// at once before they come one by one.
inline constexpr int kJoinBurst = 30;
inline constexpr std::size_t kPendingPerAddr = 10;
inline constexpr int kChatBurst = 20;
inline constexpr std::size_t kDjRows = 300;         // rows of the broadcaster's list
inline constexpr std::size_t kChatLog = 200;        // messages kept for the console
inline constexpr std::size_t kMaxInvites = 500;     // stored invitations
inline constexpr std::size_t kStreamQueue = 64;     // events waiting for a stream
inline constexpr std::size_t kPollQueue = 128;      // events waiting between polls
inline constexpr std::size_t kPollBatch = 100;      // events in one poll answer
inline constexpr std::size_t kPollsPerListener = 2;  // long polls open at once
inline constexpr std::size_t kNameLen = 24;         // listener and invitation names
inline constexpr std::size_t kChatLen = 300;        // chat text

}  // namespace tvl::audience
