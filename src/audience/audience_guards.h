// What one address may do to the audience: how often it joins and chats,
// and whether a kick keeps it out. A flood from one address spends its own
// budgets and leaves listeners at other addresses alone.
#pragma once
#include "audience/address_bans.h"
#include "audience/limits.h"
#include "core/attempt_limit.h"
#include "core/timing.h"

namespace tvl {

struct AudienceGuards {
  explicit AudienceGuards(const Timing& t)
      : joins(audience::kJoinBurst, t.joinEvery), chatLines(audience::kChatBurst, t.chatLineEvery) {}
  AttemptLimiter joins;      // every join spends one; its own lock
  AttemptLimiter chatLines;  // every accepted listener message spends one; its own lock
  audience::AddressBans kicked;  // guarded by mu
};

}  // namespace tvl
