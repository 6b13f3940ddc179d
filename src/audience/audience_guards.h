// What one address may do to the audience: how often it joins and chats. A flood from one address spends its own
// budgets and leaves listeners at other addresses alone.
#pragma once
#include "audience/limits.h"
#include "core/attempt_limit.h"
#include "core/timing.h"

namespace tvl {

struct AudienceGuards {
  explicit AudienceGuards(const Timing& t)
      : joins(audience::kJoinBurst, t.joinEvery), chatLines(audience::kChatBurst, t.chatLineEvery) {}
  AttemptLimiter joins;      // every join spends one; its own lock
  AttemptLimiter chatLines;  // every accepted listener message spends one; its own lock
};

}  // namespace tvl
