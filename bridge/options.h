// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "site/http_client.h"

// How the bridge reads a topic off the forum.
enum class EngineKind {
  kDiscourse,  // the topic's public JSON
  kPageRule,   // the topic's page, read with two expressions
};

// The slowest pace `rate` may be set to, in upstream requests a second.
constexpr double kMinRate = 0.1;

// Everything the bridge is told at start-up.
struct BridgeOptions {
  std::string forum;  // scheme://host[:port][/path] without a trailing "/"
  int port = 0;       // on 127.0.0.1; 0 takes a free one
  EngineKind engine = EngineKind::kDiscourse;

  // The page rule. The addresses are paths below `forum`, "{id}" standing for
  // the topic number; newest_url may also hold "{count}", the answered count.
  std::string page_url;
  std::string newest_url;  // empty: page_url
  std::string title_regex;
  std::string count_regex;
  std::string missing_regex;  // empty: a missing topic is told by its status only

  // The count answered is the number of messages read minus this; nothing
  // given: 1 for Discourse (posts_count counts the opening post), 0 for a
  // page rule (the expression captures what is to be answered).
  std::optional<int> count_offset;

  // The names the program's grid uses: rows 1, 7, 8 and 9.
  std::string topic_var = "t";
  std::string post_var = "post_id";
  std::string title_key = "name";
  std::string replies_key = "how_many";

  double rate = 2;  // upstream requests a second at most, kMinRate at least
  std::chrono::milliseconds cache_for{10000};
  HttpLimits limits{std::chrono::milliseconds(5000), std::chrono::milliseconds(10000),
                    std::size_t{4} << 20};

  bool write_setup = false;  // write ./setup.dat pointing the program here

  // Where Discourse's memory of the topics lives (a database named after the
  // forum); empty: DefaultStateDir(). ":memory:" keeps it in memory only, for
  // tests: what it holds is then lost with the bridge.
  std::string state_dir;

  int CountOffset() const;
};

// The command line (without the program's name). "--config FILE" reads FILE's
// "name = value" lines, in place, as the options "--name value". Nothing, with
// the reason in *error, for an unknown option or a bad value; *help or *version
// is set (and nothing returned) for --help or --version.
std::optional<BridgeOptions> ParseBridgeOptions(const std::vector<std::string>& args,
                                                std::string* error, bool* help = nullptr,
                                                bool* version = nullptr);

extern const char kBridgeUsage[];
