// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The shapes of a topic's address that a topic number is read from.
enum class AddressForm {
  kProgram,    // the program's own topic address: <page script>?...<row 1>=N...
  kDiscourse,  // /t/<slug>/N[/<post>], /t/N[/<post>]
  kViewtopic,  // viewtopic.php?t=N (phpBB, TorrentPier)
  kShowtopic,  // index.php?showtopic=N (IPB up to 3)
  kIpbTopic,   // /topic/N-<slug>/, index.php?/topic/N-<slug>/ (IPB's friendly addresses)
  kXenforo,    // /threads/<slug>.N/, /threads/N/, index.php?threads/<slug>.N/
  kSmf,        // index.php?topic=N.<start>, index.php/topic,N.<start>.html
  kVbulletin,  // showthread.php?t=N, showthread.php?N-<slug>, /threads/N-<slug>
  kMybb,       // showthread.php?tid=N, thread-N.html, thread-N-page-2.html
};

struct TopicAddress {
  int32_t topic = 0;
  AddressForm form = AddressForm::kProgram;
  // The text before the engine's own part, without a trailing "/": the
  // forum's address when a whole address was given ("https://host/forum"),
  // for the program's own form its page script's.
  std::string forum;
};

// The topic that a pasted address names, or nothing: for text that is not one
// address of a known form, and for the address of a post (viewtopic.php?p=N,
// showthread.php?p=N or ?pid=N), which names no topic. `topic_var` is the
// program's own topic variable (grid row 1), read where no engine's form is
// found; empty, it is not looked for.
std::optional<TopicAddress> ReadTopicAddress(std::string_view text, std::string_view topic_var);

// A topic number as written in an address: decimal digits only, 1 to 2^31-1.
std::optional<int32_t> ReadTopicNumber(std::string_view digits);
