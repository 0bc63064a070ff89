// SPDX-License-Identifier: GPL-3.0-or-later
#include "site/topic_address.h"

#include <charconv>
#include <vector>

namespace {

constexpr std::string_view kDigits = "0123456789";

bool IsDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of(kDigits) == std::string_view::npos;
}

std::string_view LeadingDigits(std::string_view text) {
  return text.substr(0, std::min(text.find_first_not_of(kDigits), text.size()));
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// One segment of a path, and where it begins in the whole text.
struct Segment {
  std::string_view text;
  size_t at;
};

struct Param {
  std::string_view name;
  std::string_view value;
  bool has_value;
};

// Where the text before a segment ends, its "/" left out.
size_t Before(const Segment& segment) {
  return segment.at == 0 ? 0 : segment.at - 1;
}

// The non-empty segments of `path`, which begins at `offset` of the text.
std::vector<Segment> Segments(std::string_view path, size_t offset) {
  std::vector<Segment> segments;
  for (size_t begin = 0; begin <= path.size();) {
    size_t end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    if (end > begin) segments.push_back({path.substr(begin, end - begin), offset + begin});
    begin = end + 1;
  }
  return segments;
}

// What one form found: a topic's number, or that the address is a post's.
struct Match {
  enum Kind { kNothing, kTopic, kPost } kind = kNothing;
  std::string_view number;
  AddressForm form = AddressForm::kProgram;
  size_t forum_end = 0;  // the forum's address is the text before this
};

Match Topic(std::string_view number, AddressForm form, size_t forum_end) {
  return {Match::kTopic, number, form, forum_end};
}

// The path forms: a segment that names the engine's kind of page, then the topic.
// `folder`: where the forum's address ends when the segments come from a
// query (index.php?/topic/...): the script's folder.
Match FromSegments(const std::vector<Segment>& segments, std::optional<size_t> folder) {
  for (size_t i = 0; i < segments.size(); ++i) {
    const std::string_view s = segments[i].text;
    // The forum's address: up to the "/" before this segment.
    const size_t forum_end = folder.value_or(Before(segments[i]));
    const std::string_view next = i + 1 < segments.size() ? segments[i + 1].text : "";
    if (s == "t" && !next.empty()) {
      // Discourse's own routes read /t/N/M as topic N at post M.
      if (IsDigits(next)) return Topic(next, AddressForm::kDiscourse, forum_end);
      if (i + 2 < segments.size() && IsDigits(segments[i + 2].text)) {
        return Topic(segments[i + 2].text, AddressForm::kDiscourse, forum_end);
      }
    } else if (s == "threads" && !next.empty()) {
      const std::string_view lead = LeadingDigits(next);
      if (lead.size() == next.size()) return Topic(next, AddressForm::kXenforo, forum_end);
      // XenForo's "title.N" before vBulletin's "N-title": a XenForo title may
      // itself start with a number ("2024-season.5678").
      const size_t dot = next.rfind('.');
      if (dot != std::string_view::npos && IsDigits(next.substr(dot + 1))) {
        return Topic(next.substr(dot + 1), AddressForm::kXenforo, forum_end);
      }
      if (!lead.empty() && next[lead.size()] == '-') {
        return Topic(lead, AddressForm::kVbulletin, forum_end);
      }
    } else if (s == "topic" && !next.empty()) {
      const std::string_view lead = LeadingDigits(next);
      if (!lead.empty() && (lead.size() == next.size() || next[lead.size()] == '-')) {
        return Topic(lead, AddressForm::kIpbTopic, forum_end);
      }
    } else if (s.substr(0, 7) == "thread-" && EndsWith(s, ".html")) {
      const std::string_view rest = s.substr(7);
      const std::string_view lead = LeadingDigits(rest);
      if (!lead.empty() && (rest[lead.size()] == '.' || rest[lead.size()] == '-')) {
        return Topic(lead, AddressForm::kMybb, forum_end);
      }
    } else if (s.substr(0, 6) == "topic," && i > 0) {
      // SMF without a query: index.php/topic,N.0.html; the forum is index.php's folder.
      const std::string_view rest = s.substr(6);
      const std::string_view lead = LeadingDigits(rest);
      if (!lead.empty() && (lead.size() == rest.size() || rest[lead.size()] == '.')) {
        return Topic(lead, AddressForm::kSmf, folder.value_or(Before(segments[i - 1])));
      }
    }
  }
  return {};
}

const Param* Find(const std::vector<Param>& params, std::string_view name) {
  for (const Param& p : params) {
    if (p.has_value && p.name == name) return &p;
  }
  return nullptr;
}

// The query forms, by the script's name and the query's variables.
Match FromQuery(std::string_view script, const std::vector<Param>& params, size_t forum_end) {
  const Param* t = Find(params, "t");
  if (script == "viewtopic.php") {
    if (t) return Topic(t->value, AddressForm::kViewtopic, forum_end);
    if (Find(params, "p")) return {Match::kPost, {}, AddressForm::kViewtopic, forum_end};
  }
  if (script == "showthread.php") {
    if (t) return Topic(t->value, AddressForm::kVbulletin, forum_end);
    if (const Param* tid = Find(params, "tid")) {
      return Topic(tid->value, AddressForm::kMybb, forum_end);
    }
    // vBulletin 4's showthread.php?N-<slug>.
    if (!params.empty() && !params[0].has_value) {
      const std::string_view lead = LeadingDigits(params[0].name);
      if (!lead.empty() &&
          (lead.size() == params[0].name.size() || params[0].name[lead.size()] == '-')) {
        return Topic(lead, AddressForm::kVbulletin, forum_end);
      }
    }
    if (Find(params, "p") || Find(params, "pid")) {
      return {Match::kPost, {}, AddressForm::kVbulletin, forum_end};
    }
  }
  if (const Param* showtopic = Find(params, "showtopic")) {
    return Topic(showtopic->value, AddressForm::kShowtopic, forum_end);
  }
  if (const Param* topic = Find(params, "topic")) {
    // SMF: topic=N.<first message>, topic=N.msgM, topic=N.new.
    const std::string_view lead = LeadingDigits(topic->value);
    if (!lead.empty() && (lead.size() == topic->value.size() || topic->value[lead.size()] == '.')) {
      return Topic(lead, AddressForm::kSmf, forum_end);
    }
  }
  return {};
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::optional<int32_t> ReadTopicNumber(std::string_view digits) {
  if (!IsDigits(digits)) return std::nullopt;
  int32_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (ec != std::errc() || ptr != end || value < 1) return std::nullopt;
  return value;
}

std::optional<TopicAddress> ReadTopicAddress(std::string_view text, std::string_view topic_var) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  // One address, nothing around it or inside it that an address cannot hold.
  for (const char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
  }
  text = text.substr(0, text.find('#'));
  const size_t question = text.find('?');
  std::string_view path = text.substr(0, question);
  std::string_view query = question == std::string_view::npos ? "" : text.substr(question + 1);
  size_t query_at = question + 1;
  size_t path_at = 0;
  if (const size_t scheme = path.find("://"); scheme != std::string_view::npos) {
    path_at = std::min(path.find('/', scheme + 3), path.size());
  } else if (question == std::string_view::npos && path.find('/') == std::string_view::npos &&
             path.find('=') != std::string_view::npos) {
    // Only the query: "t=777&st=12".
    query = path;
    query_at = 0;
    path = "";
  }
  const std::vector<Segment> segments = Segments(path.substr(path_at), path_at);

  std::vector<Param> params;
  std::vector<Segment> query_path;
  for (size_t begin = 0; begin <= query.size() && !query.empty();) {
    size_t end = query.find_first_of("&;", begin);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(begin, end - begin);
    const size_t eq = piece.find('=');
    if (begin == 0 && eq == std::string_view::npos && piece.find('/') != std::string_view::npos) {
      // A query that is a path: index.php?/topic/N-<slug>/, index.php?threads/<slug>.N/
      query_path = Segments(piece, query_at);
    } else if (!piece.empty()) {
      params.push_back({piece.substr(0, eq),
                        eq == std::string_view::npos ? "" : piece.substr(eq + 1),
                        eq != std::string_view::npos});
    }
    begin = end + 1;
  }

  // The forum is the folder of the script, when there is one.
  const std::string_view script = segments.empty() ? "" : segments.back().text;
  const size_t script_folder = segments.empty() ? 0 : Before(segments.back());
  Match match = FromSegments(segments, std::nullopt);
  if (match.kind == Match::kNothing && !query_path.empty()) {
    match = FromSegments(query_path, script_folder);
  }
  if (match.kind == Match::kNothing) match = FromQuery(script, params, script_folder);
  if (match.kind != Match::kTopic && !topic_var.empty()) {
    if (const Param* own = Find(params, topic_var); own && IsDigits(own->value)) {
      match = Topic(own->value, AddressForm::kProgram,
                    question == std::string_view::npos ? 0 : question);
    }
  }
  if (match.kind != Match::kTopic) return std::nullopt;
  const std::optional<int32_t> number = ReadTopicNumber(match.number);
  if (!number) return std::nullopt;
  return TopicAddress{*number, match.form, std::string(text.substr(0, match.forum_end))};
}
