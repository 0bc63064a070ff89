// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/engine.h"

// The last answer the bridge gave about one topic.
struct LastAnswer {
  int32_t id = 0;
  std::string at;  // local time, "yyyy-mm-dd hh:nn:ss"
  Outcome outcome = Outcome::kFailed;
  std::string title;    // found: UTF-8
  int64_t replies = 0;  // found: the count answered
  std::string newest;   // found: the newest reply's address
  std::string why;      // not found: the reason
};

// What the status page shows.
struct StatusFacts {
  std::string forum;
  std::string engine;
  double rate = 0;  // upstream requests a second at most
  int cache_seconds = 0;
  std::string retry_after;         // a wait the forum asked for, in words; empty: none
  std::vector<LastAnswer> topics;  // the latest answer first
};

// The bridge's page at "/": plain HTML that needs no script, every text from
// the forum escaped.
std::string StatusPage(const StatusFacts& facts);
