// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge/presets.h"

#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <optional>
#include <set>

#include "bridge/page_text.h"
#include "bridge/regex.h"
#include "bridge/upstream.h"
#include "site/http_client.h"

const char kEngineNames[] =
    "discourse, phpbb, vbulletin, ipb, xenforo, smf, mybb, torrentpier or page";

namespace {

// phpBB's and TorrentPier's page links: viewtopic.php?...t=N&amp;...start=M,
// whatever variables stand between (phpBB puts a session id there for a
// visitor without cookies).
constexpr char kViewtopicPages[] =
    R"re(<a\b[^>]*?\bhref="([^"]*?viewtopic\.php\?[^"]*?\bt={id}&amp;(?:[^"]*?&amp;)?start=(\d+)[^"]*)")re";

}  // namespace

const std::vector<EnginePreset>& EnginePresets() {
  static const std::vector<EnginePreset> presets = {
      // phpBB 3.0 to 3.3, prosilver: "<h2 class="topic-title"><a ...>" (3.0:
      // "<h2><a ...>"), and "<div class="pagination"> 12 posts" before the
      // page links.
      {"phpbb", "/viewtopic.php?t={id}",
       R"re(<h2(?: class="topic-title")?>\s*<a href="[^"]*viewtopic\.php\?[^"]*"[^>]*>(.*?)</a>)re",
       R"re((?s)<div class="pagination">\s*(?:<a\b[^>]*>[^<]*</a>\s*&bull;\s*)?[^<\d]*(\d+))re",
       R"re(<div id="p(\d+)" class="post\b)re", kViewtopicPages, Paging::kOffset, "#p{post}",
       R"re((?s)<div class="panel" id="message">.*?<p>(.*?)</p>)re", "sid"},
      // vBulletin 4 (and 3.8): the title in "threadtitle" (3.8: the navigation
      // bar's last link), "Results 1 to 10 of 45" in "postpagestats_above"
      // (3.8 prints none: counted).
      {"vbulletin", "/showthread.php?t={id}",
       R"re((?s)(?|<span class="threadtitle"><a\b[^>]*>(.*?)</a></span>|<td class="navbar"[^>]*>\s*<a href="[^"]*"><img class="inlineimg"[^>]*></a>\s*<strong>(.*?)</strong>))re",
       R"re((?s)<div id="postpagestats_above"[^>]*>[^<\d]*\d[\d,.]*[^<\d]+\d[\d,.]*[^<\d]+(\d(?:[\d,.\s]*\d)?))re",
       R"re((?|<li class="[^"]*\bpostcontainer\b[^"]*" id="post_(\d+)"|<table [^>]*\bid="post(\d+)"))re",
       R"re(<a\b[^>]*?\bhref="([^"]*?(?:\bt={id}(?:&amp;[^"]*?)?&amp;page=|/{id}-[^"/?]*/page|\?{id}-[^"/]*/page)(\d+)[^"]*)")re",
       Paging::kNumber, "#post{post}", nullptr, "s"},
      // Invision Community 4: no total; "elComment_" articles, and page links
      // with data-page.
      {"ipb", "/index.php?showtopic={id}",
       R"re((?s)<h1 class=['"]ipsType_pageTitle ipsContained_container['"]>(.*?)</h1>)re", nullptr,
       R"re(<article\s+id=['"]elComment_(\d+)['"])re",
       R"re(<a href=['"]([^'"]+)['"][^>]*\bdata-page=['"](\d+)['"])re", Paging::kNumber,
       "#comment-{post}", nullptr, ""},
      // XenForo 2 (and 1): no total; posts by their data-content or id, pages
      // as page-N.
      {"xenforo", "/threads/{id}/",
       R"re((?s)(?|<h1 class="p-title-value">(.*?)</h1>|<div class="titleBar">\s*(?:<[^>]+>\s*)*?<h1>(.*?)</h1>))re",
       nullptr,
       R"re((?|<article class="message message--post\b[^"]*"[^>]*\bdata-content="post-(\d+)"|<li id="post-(\d+)" class="message\b))re",
       R"re(<a\b[^>]*?\bhref="([^"]*?[./]{id}/page-(\d+))")re", Paging::kNumber, "#post-{post}",
       nullptr, ""},
      // SMF 2.1, Curve2: no total; "msgN" posts, page links topic=N.start.
      {"smf", "/index.php?topic={id}.0",
       R"re((?s)<h2 class="display_title">\s*<span id="top_subject">(.*?)</span>)re", nullptr,
       R"re(<div class="[^"]*" id="msg(\d+)">)re",
       R"re(<a class="nav_page" href="([^"]*?\btopic[=,]{id}\.(\d+)(?:\.html)?)")re",
       Paging::kOffset, "#msg{post}",
       R"re((?s)<div id="fatal_error">.*?class="padding">\s*(.*?)\s*</div>)re", "PHPSESSID"},
      // MyBB 1.8 default: no total; the subject after the thread mode link,
      // "post_N" posts, page links page=N (or thread-N-page-M.html).
      {"mybb", "/showthread.php?tid={id}",
       R"re((?s)showthread\.php\?mode=\w+&amp;tid={id}&amp;pid=\d*#pid\d*">.*?</div>\s*<div>\s*<strong>(.*?)</strong>)re",
       nullptr, R"re(<div class="post\b[^"]*"[^>]*\bid="post_(\d+)")re",
       R"re(<a href="([^"]*?(?:\btid={id}(?:&amp;|&)page=|\bthread-{id}-page-)(\d+)[^"]*)")re",
       Paging::kNumber, "#pid{post}",
       R"re((?s)<td class="thead"><span class="smalltext"><strong>[^<]*</strong></span></td>\s*</tr>\s*<tr>\s*<td class="trow1">(.*?)</td>)re",
       ""},
      // TorrentPier: no total; the "maintitle" heading, "post_N" bodies,
      // phpBB's page links; a message page for a topic it will not show.
      {"torrentpier", "/viewtopic.php?t={id}",
       R"re((?s)<h1 class="maintitle">\s*<a\b[^>]*>(.*?)</a>)re", nullptr,
       R"re(<tbody id="post_(\d+)")re", kViewtopicPages, Paging::kOffset, "#{post}",
       R"re((?s)<table class="forumline message">\s*<tr><th>[^<]*</th></tr>\s*<tr><td>\s*<div class="mrg_16">(.*?)</div>)re",
       "sid"},
  };
  return presets;
}

const EnginePreset* FindPreset(std::string_view name) {
  for (const EnginePreset& preset : EnginePresets()) {
    if (name == preset.name) return &preset;
  }
  return nullptr;
}

namespace {

// At most this many matches of an expression are kept: far more posts or
// page links than a page holds.
constexpr size_t kMostMatches = 5000;
constexpr size_t kReasonText = 80;  // bytes of forum text in a reason

Reading Failed(std::string why) {
  return {Outcome::kFailed, {}, std::move(why)};
}

std::optional<Regex> CompileFor(const char* pattern, int32_t id) {
  return Regex::Compile(FillTemplate(pattern, id, 0), Regex::kUtf8, false, nullptr);
}

// The first match of `pattern` (for topic `id`) on `page`: its group 1 in *capture.
Regex::Result FindFor(const char* pattern, int32_t id, std::string_view page, std::string* capture,
                      MatchBudget* budget) {
  const std::optional<Regex> regex = CompileFor(pattern, id);
  return regex ? regex->Find(page, capture, budget) : Regex::Result::kFailed;
}

bool IsDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

PresetEngine::PresetEngine(const EnginePreset& preset, std::string forum,
                           const std::atomic<bool>* cancel)
    : preset_(preset), forum_(std::move(forum)), cancel_(cancel) {}

std::string PresetEngine::FetchAddress(int32_t id) const {
  return forum_ + FillTemplate(preset_.page_url, id, 0);
}

std::string PresetEngine::PageAddress(int32_t id) const {
  return FetchAddress(id);
}

namespace {

// A failure of a reading, with where it happened: the page's title helps
// a person tell a login page or a challenge from a changed theme.
Reading Explain(ReadTrace* trace, std::string why, const char* expression, std::string_view page) {
  if (trace) trace->expression = expression ? expression : "";
  const std::string title = PageTitle(page);
  if (!title.empty()) why += " (the page's title: \"" + Excerpt(title, kReasonText) + "\")";
  return Failed(std::move(why));
}

// The ids of the posts on a page, each once, in order.
Regex::Result PostIds(const char* pattern, int32_t id, std::string_view page,
                      std::vector<std::string>* ids, MatchBudget* budget) {
  const std::optional<Regex> posts = CompileFor(pattern, id);
  std::vector<std::vector<std::string>> found;
  const Regex::Result result =
      posts ? posts->FindAll(page, kMostMatches, &found, budget) : Regex::Result::kFailed;
  std::set<std::string> seen;
  for (std::vector<std::string>& match : found) {
    if (IsDigits(match[0]) && seen.insert(match[0]).second) ids->push_back(std::move(match[0]));
  }
  return result;
}

// One page read: its address, its text in UTF-8, the ids of its posts in
// order, each once.
struct Page {
  std::string url;
  std::string text;
  std::vector<std::string> posts;
};

// The address a page link names, made whole against the page it is on, with
// the engine's session variables left out; empty when it leads out of the forum.
std::string LinkAddress(const std::string& forum, const std::string& page_url,
                        std::string_view page, const std::string& href, const char* session_vars) {
  static const std::optional<Regex> base_tag =
      Regex::Compile(R"re((?i)<base\s+href=["']([^"']+)["'])re", Regex::kUtf8, false, nullptr);
  std::string base_href;
  QUrl base(QString::fromStdString(page_url));
  if (base_tag && base_tag->Find(page.substr(0, 8192), &base_href) == Regex::Result::kMatched) {
    base = base.resolved(QUrl(QString::fromStdString(HtmlToText(base_href))));
  }
  QUrl url = base.resolved(QUrl(QString::fromStdString(HtmlToText(href))));
  url.setFragment(QString());
  if (url.hasQuery() && *session_vars) {
    // The query as it stands ("&" or ";" between variables), each session
    // variable left out.
    const QString query = url.query(QUrl::FullyEncoded);
    QString kept;
    qsizetype begin = 0;
    while (begin <= query.size()) {
      qsizetype end = begin;
      while (end < query.size() && query[end] != QLatin1Char('&') &&
             query[end] != QLatin1Char(';')) {
        ++end;
      }
      const QString piece = query.mid(begin, end - begin);
      const QString name = piece.section(QLatin1Char('='), 0, 0);
      bool session = false;
      for (const QString& var :
           QString::fromLatin1(session_vars).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        session = session || name == var;
      }
      if (!session && !piece.isEmpty()) {
        if (!kept.isEmpty()) kept += end < query.size() ? query[end] : QLatin1Char('&');
        kept += piece;
      }
      begin = end + 1;
    }
    url.setQuery(kept.isEmpty() ? QString() : kept, QUrl::StrictMode);
  }
  const QUrl root(QString::fromStdString(forum + "/"));
  const bool inside = url.isValid() && url.scheme() == root.scheme() &&
                      url.host().compare(root.host(), Qt::CaseInsensitive) == 0 &&
                      url.port() == root.port() && url.path().startsWith(root.path());
  return inside ? url.toString(QUrl::FullyEncoded).toStdString() : std::string();
}

}  // namespace

Reading PresetEngine::ReadBody(int32_t id, const HttpReply& reply) const {
  // A single answer, as Read gives it: enough where the page prints a total
  // or holds the whole topic.
  bool first = true;
  return Look(
      id,
      [&](const std::string&) -> HttpReply {
        if (!first) throw HttpError("only one page was given");
        first = false;
        return reply;
      },
      nullptr);
}

Reading PresetEngine::Lookup(int32_t id, Upstream& upstream) {
  return Look(id, [&upstream](const std::string& url) { return upstream.Get(url); });
}

namespace {

// One request, and the page's text.
std::optional<Reading> Get(const PresetEngine::Fetcher& fetch, const std::string& url,
                           std::string* text) {
  const HttpReply reply = fetch(url);
  if (std::optional<Reading> by_status = ReadStatus(reply)) return by_status;
  const std::string_view bytes = std::string_view(reply.body).substr(0, kMatchedPageBytes);
  *text = PageToUtf8(bytes, DeclaredCharset(reply.content_type, bytes));
  return std::nullopt;
}

std::string WithPost(const std::string& url, const char* anchor, const std::string& post) {
  if (post.empty()) return url;
  std::string out = url;
  const std::string_view a = anchor;
  const size_t at = a.find("{post}");
  out += at == std::string_view::npos
             ? std::string(a)
             : std::string(a.substr(0, at)) + post + std::string(a.substr(at + 6));
  return out;
}

}  // namespace

Reading PresetEngine::Look(int32_t id, const Fetcher& fetch, ReadTrace* trace) const {
  Page first;
  first.url = FetchAddress(id);
  if (std::optional<Reading> failed = Get(fetch, first.url, &first.text)) return *failed;

  // What the expressions of one page may spend together.
  MatchBudget first_budget(kPageSteps, kPageTime, cancel_);
  // The title says that this is a topic's page.
  std::string title;
  const Regex::Result title_found =
      FindFor(preset_.title_regex, id, first.text, &title, &first_budget);
  if (title_found == Regex::Result::kFailed)
    return Failed("an expression took too long on the page");
  if (title_found != Regex::Result::kMatched) {
    if (preset_.missing_regex) {
      std::string said;
      if (FindFor(preset_.missing_regex, id, first.text, &said, &first_budget) ==
          Regex::Result::kMatched) {
        std::string why = "the forum shows a message instead of the topic";
        said = Excerpt(HtmlToText(said), kReasonText);
        if (!said.empty()) why += ": \"" + said + "\"";
        return {Outcome::kUnknown, {}, std::move(why)};
      }
    }
    return Explain(trace, "the title was not found on the page", preset_.title_regex, first.text);
  }

  Reading reading{Outcome::kFound, {}, {}};
  reading.topic.title = HtmlToText(title);
  if (PostIds(preset_.post_regex, id, first.text, &first.posts, &first_budget) ==
      Regex::Result::kFailed) {
    return Failed("an expression took too long on the page");
  }

  // The last page: the page link with the largest number.
  std::vector<std::vector<std::string>> links;
  const std::optional<Regex> link_regex = CompileFor(preset_.page_link_regex, id);
  if (!link_regex || link_regex->FindAll(first.text, kMostMatches, &links, &first_budget) ==
                         Regex::Result::kFailed) {
    return Failed("an expression took too long on the page");
  }
  const int64_t first_value = preset_.paging == Paging::kOffset ? 0 : 1;
  int64_t last_value = first_value;
  std::string last_url;
  for (const std::vector<std::string>& link : links) {
    const std::optional<int64_t> value = ReadCount(link[1]);
    if (!value || *value <= last_value) continue;
    const std::string url =
        LinkAddress(forum_, first.url, first.text, link[0], preset_.session_vars);
    if (url.empty()) continue;
    last_value = *value;
    last_url = url;
  }

  // The total where the page prints one.
  if (preset_.count_regex) {
    std::string count;
    const Regex::Result count_found =
        FindFor(preset_.count_regex, id, first.text, &count, &first_budget);
    if (count_found == Regex::Result::kFailed)
      return Failed("an expression took too long on the page");
    if (count_found == Regex::Result::kMatched) {
      const std::optional<int64_t> total = ReadCount(HtmlToText(count));
      if (!total) {
        return Explain(trace,
                       "the count read is not a number: " + Excerpt(HtmlToText(count), kReasonText),
                       preset_.count_regex, first.text);
      }
      reading.topic.messages = *total;
      reading.topic.newest =
          last_url.empty()
              ? WithPost(first.url, preset_.anchor, first.posts.empty() ? "" : first.posts.back())
              : last_url;
      return reading;
    }
  }

  // Else the posts are counted: those before the last page, and those on it.
  if (first.posts.empty()) {
    return Explain(trace,
                   preset_.count_regex ? "neither the count nor a post was found on the page"
                                       : "no post was found on the page",
                   preset_.post_regex, first.text);
  }
  if (last_url.empty()) {
    reading.topic.messages = static_cast<int64_t>(first.posts.size());
    reading.topic.newest = WithPost(first.url, preset_.anchor, first.posts.back());
    return reading;
  }
  Page last;
  last.url = last_url;
  if (std::optional<Reading> failed = Get(fetch, last.url, &last.text)) {
    failed->why = "the last page: " + failed->why;
    return *failed;
  }
  std::vector<std::string> on_last;
  MatchBudget last_budget(kPageSteps, kPageTime, cancel_);
  if (PostIds(preset_.post_regex, id, last.text, &on_last, &last_budget) ==
      Regex::Result::kFailed) {
    return Failed("an expression took too long on the last page");
  }
  // A post shown again from the first page (a pinned opening post) is not a new one.
  std::erase_if(on_last, [&](const std::string& post) {
    return std::find(first.posts.begin(), first.posts.end(), post) != first.posts.end();
  });
  if (on_last.empty()) {
    return Explain(trace, "no post was found on the last page", preset_.post_regex, last.text);
  }
  const int64_t before = preset_.paging == Paging::kOffset
                             ? last_value
                             : (last_value - 1) * static_cast<int64_t>(first.posts.size());
  reading.topic.messages = before + static_cast<int64_t>(on_last.size());
  reading.topic.newest = WithPost(last.url, preset_.anchor, on_last.back());
  return reading;
}
