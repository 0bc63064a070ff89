// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge/status_page.h"

#include <sstream>

#include "core/text.h"

namespace {

// Builds the bridge's status page as one HTML string from a StatusFacts, keeping no state between
// calls. StatusPage joins the fixed head and style, a table of facts, and a table with a row for
// each topic in the order given. The wording and the CSS class of a row are both chosen from the
// topic's outcome. Text taken from the facts goes through HtmlEscape where it is put into markup,
// as the helpers don't escape a finished cell again.
const char kHead[] =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    // Nothing on this page runs or loads: it is text and a table.
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
    "style-src 'unsafe-inline'\">\n"
    "<meta name=\"referrer\" content=\"no-referrer\">\n";

// An inline block, which the policy in kHead admits through style-src 'unsafe-inline'. The class
// names must match what OutcomeClass returns.
const char kStyle[] =
    "<style>\nbody { font: 15px/1.4 sans-serif; margin: 1em 2em; }\n"
    "table { border-collapse: collapse; }\n"
    "th, td { border: 1px solid #bbb; padding: .25em .6em; text-align: left; vertical-align: top; "
    "}\n"
    ".found { color: #060; } .unknown { color: #850; } .busy, .failed { color: #a00; }\n"
    "</style>\n";

// `value` goes in as markup, so that a cell can hold a link: the caller escapes any plain text
// first.
std::string Row(const char* key, const std::string& value) {
  return "<tr><th>" + std::string(key) + "</th><td>" + value + "</td></tr>\n";
}

const char* OutcomeClass(Outcome outcome) {
  switch (outcome) {
    case Outcome::kFound:
      return "found";
    case Outcome::kUnknown:
      return "unknown";
    case Outcome::kBusy:
      return "busy";
    // Leaves the switch for the return below, which also serves a value outside the enumerators.
    case Outcome::kFailed:
      break;
  }
  return "failed";
}

// Returns markup for the last cell, its texts already escaped. `forum` must come without a
// trailing slash, as one is added for the prefix test.
std::string Answer(const LastAnswer& topic, const std::string& forum) {
  switch (topic.outcome) {
    case Outcome::kFound: {
      std::string text = "answered: \u201C" + HtmlEscape(topic.title) + "\u201D, " +
                         std::to_string(topic.replies) +
                         (topic.replies == 1 ? " reply" : " replies");
      // Only an address on the forum becomes a link.
      if (topic.newest.rfind(forum + "/", 0) == 0) {
        text += "; <a href=\"" + HtmlEscape(topic.newest) + "\">the newest reply</a>";
      }
      return text;
    }
    case Outcome::kUnknown:
      return "no such topic: " + HtmlEscape(topic.why);
    case Outcome::kBusy:
      return "the forum is busy: " + HtmlEscape(topic.why);
    case Outcome::kFailed:
      break;
  }
  return "failed: " + HtmlEscape(topic.why);
}

}  // namespace

std::string StatusPage(const StatusFacts& facts) {
  // A stream prints a fractional rate briefly: 0.5 stays "0.5", where std::to_string would give
  // "0.500000".
  std::ostringstream rate;
  rate << facts.rate;
  std::string page = kHead;
  page += "<title>niteglaz-bridge: " + HtmlEscape(facts.forum) + "</title>\n";
  page += kStyle;
  page += "</head>\n<body>\n<h1>niteglaz-bridge</h1>\n<table id=\"facts\">\n";
  page += Row("forum",
              "<a href=\"" + HtmlEscape(facts.forum) + "/\">" + HtmlEscape(facts.forum) + "</a>");
  page += Row("engine", HtmlEscape(facts.engine));
  page += Row("rate", "at most " + rate.str() + " requests a second");
  page +=
      Row("cache", "a topic read serves again for " + std::to_string(facts.cache_seconds) + " s");
  page += Row("Retry-After",
              facts.retry_after.empty() ? "none in force" : HtmlEscape(facts.retry_after));
  page += "</table>\n<h2>Topics asked</h2>\n";
  if (facts.topics.empty()) {
    page += "<p id=\"no-topics\">None since the bridge started.</p>\n";
  } else {
    page +=
        "<table id=\"topics\">\n<tr><th>topic</th><th>last asked</th><th>last answer</th></tr>\n";
    for (const LastAnswer& topic : facts.topics) {
      // Topic 17 gets the id "topic-17", so the ids are unique only while facts.topics lists a
      // topic once.
      page += "<tr id=\"topic-" + std::to_string(topic.id) + "\" class=\"" +
              OutcomeClass(topic.outcome) + "\"><td>" + std::to_string(topic.id) + "</td><td>" +
              HtmlEscape(topic.at) + "</td><td>" + Answer(topic, facts.forum) + "</td></tr>\n";
    }
    page += "</table>\n";
  }
  return page + "</body>\n</html>\n";
}
