// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge's rules without a network: its options, the reading of topic
// numbers, pages and Discourse answers, and the checker's and page script's
// answers over a stand-in fetch with a clock the test moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/engine.h"
#include "bridge/options.h"
#include "bridge/page_text.h"
#include "bridge/regex.h"
#include "platform/cp1251.h"
#include "site/http_client.h"
#include "support/temp_dir.h"

namespace {

using Args = std::vector<std::string>;
const char kForum[] = "https://forum.example.org";

// An ASSERT cannot be used in a function that returns a value, so a refusal is recorded as a
// failure and the test goes on with default options.
BridgeOptions Parse(const Args& args) {
  std::string error;
  const std::optional<BridgeOptions> options = ParseBridgeOptions(args, &error);
  EXPECT_TRUE(options) << error;
  return options.value_or(BridgeOptions{});
}

// --count-offset and its value must stay last, because the first test cuts off the final two
// entries to get a rule without an offset.
Args PageRule() {
  return {"--forum",        kForum,
          "--engine",       "page",
          "--page-url",     "/viewtopic.php?t={id}",
          "--newest-url",   "/viewtopic.php?t={id}&start={count}",
          "--title-regex",  R"(<h2 class="topic-title"><a[^>]*>(.*?)</a>)",
          "--count-regex",  R"(<div class="pagination">\s*([\d,]+) posts)",
          "--count-offset", "1"};
}

TEST(BridgeOptions, TheForumAloneGivesDiscourseWithTheGridsNames) {
  const BridgeOptions o = Parse({"--forum", "HTTPS://Forum.example.org/sub//"});
  // The scheme is put in lower case and the closing slashes are dropped, while the host keeps its
  // letters as typed. Addresses can then be made by adding a path that starts with a slash.
  EXPECT_EQ(o.forum, "https://Forum.example.org/sub");
  EXPECT_EQ(o.engine, EngineKind::kDiscourse);
  EXPECT_EQ(o.CountOffset(), 1);
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.topic_var, "t");
  EXPECT_EQ(o.post_var, "post_id");
  EXPECT_EQ(o.title_key, "name");
  EXPECT_EQ(o.replies_key, "how_many");
  EXPECT_EQ(Parse(PageRule()).CountOffset(), 1);
  Args rule = PageRule();
  // Removes "--count-offset" and "1". The default then shows: 0 for a page rule, against 1 for
  // Discourse.
  rule.resize(rule.size() - 2);
  EXPECT_EQ(Parse(rule).CountOffset(), 0);
}

TEST(BridgeOptions, BadOptionsAreRefusedWithAReason) {
  struct Case {
    Args args;
    const char* reason;  // a part of the message
  };
  const Args page = PageRule();
  // Appends to a complete page rule. The later value replaces the earlier one, so each case spoils
  // exactly one option of a set that is otherwise accepted.
  auto with = [&](Args more) {
    Args args = page;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // Values sit just past their limits where there is one: 65536 is one more than the highest port
  // and 301 one more than the longest cache time. "nan" is listed because every ordered comparison
  // with it is false, so a plain range check can let it through. A page address starting with "@"
  // would turn the forum's host into a user name and send requests to the other host. {count} is
  // refused in --page-url because the count is known only after that page is read.
  const Case cases[] = {
      {{}, "--forum is needed"},
      {{"--forum", "ftp://forum.example.org"}, "http:// or https://"},
      {{"--forum", "forum.example.org"}, "http:// or https://"},
      {{"--forum", "https://"}, "plain address"},
      {{"--forum", "https://me@other.example.org"}, "plain address"},
      {{"--forum", "https://forum.example.org/?x=1"}, "plain address"},
      {{"--forum", "https://forum.example.org/a b"}, "plain address"},
      {{"--forum", "https://forum.example.org/#top"}, "plain address"},
      {{"--forum", kForum, "--port", "65536"}, "--port"},
      {{"--forum", kForum, "--port", "-1"}, "--port"},
      {{"--forum", kForum, "--rate", "10"}, "--rate"},
      {{"--forum", kForum, "--rate", "0"}, "--rate"},
      {{"--forum", kForum, "--rate", "nan"}, "--rate"},
      {{"--forum", kForum, "--cache-seconds", "301"}, "--cache-seconds"},
      {{"--forum", kForum, "--engine", "phpbb"}, "--engine"},
      {{"--forum", kForum, "--topic-var", "a&b"}, "--topic-var"},
      {{"--forum", kForum, "--title-key", ""}, "--title-key"},
      {{"--forum", kForum, "--bogus", "1"}, "unknown option: --bogus"},
      {{"--forum"}, "bad option: --forum"},
      {{"--forum", kForum, "--title-regex", "(x)"}, "go with --engine page"},
      {{"--forum", kForum, "--engine", "page"}, "needs --page-url"},
      {with({"--page-url", "viewtopic.php?t={id}"}), "--page-url"},
      {with({"--page-url", "/viewtopic.php?t=1"}), "--page-url"},
      {with({"--page-url", "/viewtopic.php?t={id}&start={count}"}), "--page-url"},
      {with({"--page-url", "@other.example.org/{id}"}), "--page-url"},
      {with({"--newest-url", "/v?t={id}&u={user}"}), "--newest-url"},
      {with({"--title-regex", "<h2>.*</h2>"}), "needs a group"},
      {with({"--count-regex", "(\\d+"}), "--count-regex: missing closing parenthesis"},
  };
  for (const Case& c : cases) {
    std::string error;
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    EXPECT_FALSE(ParseBridgeOptions(c.args, &error)) << joined;
    // The message is matched by a part, so its wording can grow as long as it still names the
    // option or the cause.
    EXPECT_NE(error.find(c.reason), std::string::npos) << joined << "=> " << error;
  }
  bool help = false;
  // --help yields no options even though the rest is valid, and the flag tells the caller this was
  // no error. The error pointer may be null.
  EXPECT_FALSE(ParseBridgeOptions({"--forum", kForum, "--help"}, nullptr, &help));
  EXPECT_TRUE(help);
}

TEST(BridgeOptions, AConfigFileGivesOptionsInPlace) {
  TempCurrentDir dir;
  // Covers a comment, an empty line, indentation, spaces or none around "=", and a line ending in
  // CR LF. The stream is a temporary that closes at the end of the statement, so the file is
  // complete before it is read.
  std::ofstream("bridge.conf") << "# a phpBB forum\n"
                                  "\n"
                                  "forum = https://forum.example.org/phpbb/\n"
                                  "  engine=page\n"
                                  "page-url = /viewtopic.php?t={id}\n"
                                  "title-regex = <h2 class=\"x\">(.*?) = </h2>\n"
                                  "count-regex = (\\d+) posts\n"
                                  "port = 8931\r\n";
  // Options apply from left to right with the file's lines standing where --config stands: port 1
  // comes before them and is replaced, and the rate comes after them.
  const BridgeOptions o = Parse({"--port", "1", "--config", "bridge.conf", "--rate", "0.5"});
  EXPECT_EQ(o.forum, "https://forum.example.org/phpbb");
  EXPECT_EQ(o.engine, EngineKind::kPageRule);
  // Only the first "=" on a line parts name from value, so the expression keeps its own.
  EXPECT_EQ(o.title_regex, "<h2 class=\"x\">(.*?) = </h2>");
  EXPECT_EQ(o.count_regex, "(\\d+) posts");
  EXPECT_EQ(o.port, 8931);  // the file comes after the command line's --port
  EXPECT_EQ(o.rate, 0.5);

  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"forum https://forum.example.org\n", "bad.conf:1: a line of name = value"},
      {"forum = https://forum.example.org\n\nport = x\n", "bad.conf:3: --port"},
      {"config = other.conf\n", "bad.conf:1: config only on the command line"},
  };
  for (const Case& c : cases) {
    // Opening the file again empties it, so each case sees only its own text.
    std::ofstream("bad.conf") << c.text;
    std::string error;
    EXPECT_FALSE(ParseBridgeOptions({"--config", "bad.conf"}, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  std::string error;
  EXPECT_FALSE(ParseBridgeOptions({"--config", "missing.conf"}, &error));
  EXPECT_NE(error.find("cannot read missing.conf"), std::string::npos);
}

TEST(BridgeAddresses, TopicNumbersAreDigitsOnly) {
  struct Case {
    const char* text;
    std::optional<int32_t> number;
  };
  // 2147483647 is the largest int32_t, and one more is refused, not wrapped. Leading zeros are
  // accepted, but signs, spaces, exponents, hex and anything after the digits are not, which keeps
  // text such as "5/../x" out of forum addresses. Zero is no topic.
  const Case cases[] = {
      {"777", 777},
      {"0777", 777},
      {"2147483647", 2147483647},
      {"0", std::nullopt},
      {"", {}},
      {"-5", {}},
      {"+5", {}},
      {" 5", {}},
      {"5 ", {}},
      {"2147483648", {}},
      {"99999999999", {}},
      {"1e3", {}},
      {"0x1A", {}},
      {"5/../x", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseTopicNumber(c.text), c.number) << c.text;

  // Each {id} is filled, not just the first, and a count of 0 is written out.
  EXPECT_EQ(FillTemplate("/v?t={id}&start={count}#{id}", 12, 0), "/v?t=12&start=0#12");
  // An unclosed brace is no placeholder and stays as it is.
  EXPECT_EQ(FillTemplate("/t/{id", 12, 3), "/t/{id");
}

TEST(PageText, TheDeclaredCharsetHeaderFirstThenMeta) {
  struct Case {
    const char* content_type;
    std::string page;
    const char* charset;
  };
  // The header wins over the page when both name a charset. In the page only a meta tag counts,
  // not the same words in running text, and only near the start: the tag after 5000 spaces is not
  // found. An empty result means that none was declared.
  const Case cases[] = {
      {"text/html; charset=windows-1251", "<meta charset=utf-8>", "windows-1251"},
      {"text/html;charset=\"KOI8-R\"", "", "KOI8-R"},
      // The name only, never what a header carries after it (control bytes among it).
      {"text/html; charset=utf-8\x01\x1B[0m, x", "", "utf-8"},
      {"text/html", "<html><head><meta charset='cp1251'>", "cp1251"},
      {"", "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1251\">",
       "windows-1251"},
      {"text/html", "<p>charset=koi8-r is what we use</p>", ""},
      {"text/html", std::string(5000, ' ') + "<meta charset=cp1251>", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeclaredCharset(c.content_type, c.page), c.charset) << c.content_type << c.page;
  }
}

TEST(PageText, PagesAreReadInTheirCharset) {
  const std::string cp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";  // Привет
  EXPECT_EQ(PageToUtf8(cp1251, "windows-1251"), "Привет");
  EXPECT_EQ(PageToUtf8(cp1251, "cp1251"), "Привет");
  EXPECT_EQ(PageToUtf8("\xF0\xD2\xC9\xD7\xC5\xD4", "koi8-r"), "Привет");
  // With no charset, or one that is not known, the text is taken as UTF-8.
  EXPECT_EQ(PageToUtf8("Привет", ""), "Привет");
  EXPECT_EQ(PageToUtf8("Привет", "no-such-charset"), "Привет");
  // The byte FF cannot occur in UTF-8 and becomes U+FFFD (EF BF BD). The literal is split because
  // "b" is a hex digit and would otherwise be read as part of the escape.
  EXPECT_EQ(PageToUtf8("a\xFF"
                       "b",
                       "utf-8"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(PageText, HtmlBecomesOneLineOfText) {
  struct Case {
    const char* html;
    const char* text;
  };
  // Numeric references work in decimal and hex, with x in either case: 1055, x440 and X438 give
  // three Cyrillic letters. References to 0, to the surrogate 55296 (D800) and to a number past
  // Unicode's end each give U+FFFD. Unknown names and references without ";" stay as written. Tags
  // vanish without leaving a space, a tag cut off by the end is dropped, and runs of white space,
  // no-break spaces among them, shrink to one space and are trimmed at the ends.
  const Case cases[] = {
      {"  <a href=\"x\">Привет &amp; пока</a>\n ", "Привет & пока"},
      {"&#1055;&#x440;&#X438;", "При"},
      {"&#128512;!", "\xF0\x9F\x98\x80!"},
      {"&laquo;Осень&raquo; &mdash; &quot;x&quot; &lt;b&gt;", "«Осень» — \"x\" <b>"},
      {"a&nbsp;&nbsp;b\t\r\nc", "a b c"},
      {"\xC2\xA0"
       "a\xC2\xA0\xC2\xA0&nbsp;b\xC2\xA0",
       "a b"},
      {"&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;",
       "&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;"},
      {"&bogus; &amp &#; &#xZZ;", "&bogus; &amp &#; &#xZZ;"},
      {"&#0;&#55296;&#99999999999;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"<b>fat</b>cat", "fatcat"},
      {"cut <b", "cut"},
  };
  for (const Case& c : cases) EXPECT_EQ(HtmlToText(c.html), c.text) << c.html;
  // A megabyte of "&" with no ";": each is looked at a few bytes ahead, not
  // to the end (which would hold the bridge for hours).
  const std::string ampersands(1 << 20, '&');
  EXPECT_EQ(HtmlToText(ampersands), ampersands);
}

TEST(PageText, AnExpressionThatBacktracksWithoutEndFails) {
  // The inner + and the outer * can divide a run of letters in many ways, so the number of
  // attempts grows exponentially with the text when no match exists.
  const std::optional<Regex> regex = Regex::Compile(R"(^(\w+\s?)*$)", Regex::kUtf8, false, nullptr);
  ASSERT_TRUE(regex);
  std::string subject;
  for (int i = 0; i < 200; ++i) subject += "word ";
  // "!" fits neither \w nor \s, so the match must fail at the very end, after which the engine
  // goes back through the divisions.
  subject += "!";
  // Giving up is kFailed, so a caller can tell it from a search that ended normally. The next line
  // shows that the same compiled expression still works afterwards.
  EXPECT_EQ(regex->Find(subject, nullptr), Regex::Result::kFailed);
  EXPECT_EQ(regex->Find("two words", nullptr), Regex::Result::kMatched);
}

TEST(PageText, SearchesThatShareABudgetStopWhenItIsSpentOrCancelled) {
  const std::optional<Regex> lazy = Regex::Compile("<a>(.*?)</b>", Regex::kUtf8, false, nullptr);
  const std::optional<Regex> plain = Regex::Compile("(x)", Regex::kUtf8, false, nullptr);
  ASSERT_TRUE(lazy && plain);
  // Every start runs to the end of the line: cheap each, quadratic in all.
  std::string page;
  while (page.size() < (200u << 10)) page += "<a>x";
  // The 30 seconds are generous, so here it is the count of a million that ends the search.
  MatchBudget budget(1'000'000, std::chrono::seconds(30));
  EXPECT_EQ(lazy->Find(page, nullptr, &budget), Regex::Result::kFailed);
  // One budget covers several searches: once it is used up, even a one-letter match is refused.
  // The fresh budget below shows that the expression itself is sound.
  EXPECT_EQ(plain->Find("x", nullptr, &budget), Regex::Result::kFailed) << "spent for both";
  MatchBudget fresh(1'000'000, std::chrono::seconds(30));
  std::string x;
  EXPECT_EQ(plain->Find("x", &x, &fresh), Regex::Result::kMatched);
  EXPECT_EQ(x, "x");
  // The flag is set before the search begins, so the budget stops it although both its count and
  // its time are still large.
  const std::atomic<bool> cancel{true};
  MatchBudget cancelled(1'000'000, std::chrono::seconds(30), &cancel);
  EXPECT_EQ(lazy->Find(page, nullptr, &cancelled), Regex::Result::kFailed);
  // The reverse of the first budget: a very large count and only 50 ms, so the deadline has to end
  // the search. The 5 seconds checked below leave room for a slow machine.
  MatchBudget late(1'000'000'000, std::chrono::milliseconds(50));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(lazy->Find(page, nullptr, &late), Regex::Result::kFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "the deadline";
}

// The body comes before the type here so that the type can be left out. HttpReply itself takes the
// type first.
HttpReply Reply(long status, std::string body, std::string type = "application/json") {
  return {status, std::move(type), std::move(body)};
}

// Options whose Discourse engine remembers nothing beyond the test.
BridgeOptions Memoryless(BridgeOptions options) {
  options.state_dir = ":memory:";
  return options;
}

// A topic's JSON as Discourse answers it: `posts` regular posts (ids 1 up),
// the opening one first.
std::string TopicJson(const std::string& title, int posts, int highest) {
  // `stream` collects the bare ids and `chunk` the post objects. For two posts they are "1,2" and
  // two objects with ids and numbers 1 and 2.
  std::string stream;
  std::string chunk;
  for (int i = 1; i <= posts; ++i) {
    const std::string n = std::to_string(i);
    stream += (i > 1 ? "," : "") + n;
    // Wrapped in std::string because two character pointers cannot be added.
    chunk += std::string(i > 1 ? "," : "") + R"({"id":)" + n + R"(,"post_number":)" + n +
             R"(,"post_type":1})";
  }
  // The title is put in without JSON escaping, so it must hold no quote or backslash. `highest` is
  // independent of `posts`: 13 and 15 describe a topic whose numbering has gaps.
  return R"({"title":")" + title + R"(","posts_count":)" + std::to_string(posts) +
         R"(,"highest_post_number":)" + std::to_string(highest) + R"(,"post_stream":{"posts":[)" +
         chunk + R"(],"stream":[)" + stream + "]}}";
}

TEST(DiscourseEngine, ReadsTheDocumentedFields) {
  const std::unique_ptr<ForumEngine> engine = MakeEngine(Memoryless(Parse({"--forum", kForum})));
  EXPECT_EQ(engine->FetchAddress(42), "https://forum.example.org/t/42.json");
  EXPECT_EQ(engine->PageAddress(42), "https://forum.example.org/t/42");

  // The stream skips 3 and the highest number is 7, while the count is 5. The link must use the 7,
  // since post numbers and the number of posts differ.
  const Reading found =
      engine->Read(42, Reply(200, R"({"id":42,"title":"Тема 😀","fancy_title":"x","posts_count":5,)"
                                  R"("highest_post_number":7,"post_stream":{"posts":[],)"
                                  R"("stream":[1,2,4,5,6]}})"));
  ASSERT_EQ(found.outcome, Outcome::kFound) << found.why;
  EXPECT_EQ(found.topic.title, "Тема 😀");
  EXPECT_EQ(found.topic.messages, 5);
  EXPECT_EQ(found.topic.newest, "https://forum.example.org/t/42/7");

  struct Case {
    const char* name;
    HttpReply reply;
    Outcome outcome;
  };
  // Each body lacks, or spoils, one thing of a readable answer.
  auto with = [](const std::string& fields) {
    // `fields` goes in without a closing comma. The stream is always present, so a case that fails
    // does so because of its fields.
    return Reply(200, "{" + fields + R"(,"post_stream":{"stream":[1,2]}})");
  };
  // A hundred thousand arrays inside each other: the reader has to refuse this and not run out of
  // stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // 18446744073709551615 is the largest unsigned 64-bit number and must not wrap into a small or
  // negative count. An answer carrying id 41 is refused when 42 was asked for. Only 404 and 410
  // mean that the topic does not exist. 429 and the 5xx statuses listed mean busy, and the others
  // are plain failures, since a refusal such as 403 does not show that a topic is gone.
  const Case cases[] = {
      {"not JSON", Reply(200, "<html>"), Outcome::kFailed},
      {"an array", Reply(200, "[1,2]"), Outcome::kFailed},
      {"empty", Reply(200, ""), Outcome::kFailed},
      {"nested without end", Reply(200, deep), Outcome::kFailed},
      {"no title", with(R"("posts_count":5,"highest_post_number":7)"), Outcome::kFailed},
      {"title a number", with(R"("title":5,"posts_count":5,"highest_post_number":7)"),
       Outcome::kFailed},
      {"count a text", with(R"("title":"t","posts_count":"5","highest_post_number":7)"),
       Outcome::kFailed},
      {"count negative", with(R"("title":"t","posts_count":-5,"highest_post_number":7)"),
       Outcome::kFailed},
      {"count huge",
       with(R"("title":"t","posts_count":18446744073709551615,"highest_post_number":7)"),
       Outcome::kFailed},
      {"count a fraction", with(R"("title":"t","posts_count":2.5,"highest_post_number":7)"),
       Outcome::kFailed},
      {"no post number", with(R"("title":"t","posts_count":5,"highest_post_number":0)"),
       Outcome::kFailed},
      {"no stream",
       Reply(200, R"({"title":"t","posts_count":5,"highest_post_number":7,"post_stream":{}})"),
       Outcome::kFailed},
      {"another topic", with(R"("id":41,"title":"t","highest_post_number":7)"), Outcome::kFailed},
      {"404", Reply(404, R"({"errors":[]})"), Outcome::kUnknown},
      {"410", Reply(410, ""), Outcome::kUnknown},
      {"429", Reply(429, ""), Outcome::kBusy},
      {"500", Reply(500, ""), Outcome::kBusy},
      {"503", Reply(503, ""), Outcome::kBusy},
      {"403 (private, or a whole site that refuses us)", Reply(403, ""), Outcome::kFailed},
      {"301 (a redirect that was not followed)", Reply(301, ""), Outcome::kFailed},
      {"400", Reply(400, ""), Outcome::kFailed},
  };
  for (const Case& c : cases) EXPECT_EQ(engine->Read(42, c.reply).outcome, c.outcome) << c.name;
  // The counterpart to the failing cases: the same helper with sound fields is readable.
  EXPECT_EQ(engine->Read(42, with(R"("title":"t","highest_post_number":7)")).outcome,
            Outcome::kFound)
      << "posts_count is not needed";
}

TEST(PageRuleEngine, ReadsTitleAndCountInThePagesCharset) {
  const std::unique_ptr<ForumEngine> engine = MakeEngine(Parse(PageRule()));
  EXPECT_EQ(engine->FetchAddress(9), "https://forum.example.org/viewtopic.php?t=9");
  // For a page rule the page that is read is also the page a person opens, unlike Discourse with
  // its .json address.
  EXPECT_EQ(engine->PageAddress(9), engine->FetchAddress(9));

  // The title is in windows-1251 bytes with one named and one numeric reference, and the count has
  // a thousands comma, so charset, references and number are all tested by one body.
  const std::string body =
      "<h2 class=\"topic-title\"><a href=\"./viewtopic.php?t=9\">"
      "\xD2\xE5\xEC\xE0 &amp; &#128512;</a></h2>\n"
      "<div class=\"pagination\">\n\t1,234 posts</div>";
  struct Case {
    const char* name;
    std::string content_type;
    std::string body;
  };
  // The same page with its charset in the header, in a meta tag, and converted to UTF-8. All three
  // must give equal readings.
  const Case read_alike[] = {
      {"header", "text/html; charset=windows-1251", body},
      {"meta", "text/html", "<meta charset=\"windows-1251\">" + body},
      {"utf-8", "text/html; charset=utf-8", PageToUtf8(body, "windows-1251")},
  };
  for (const Case& c : read_alike) {
    const Reading r = engine->Read(9, Reply(200, c.body, c.content_type));
    ASSERT_EQ(r.outcome, Outcome::kFound) << c.name << ": " << r.why;
    EXPECT_EQ(r.topic.title, "Тема & 😀") << c.name;
    EXPECT_EQ(r.topic.messages, 1234) << c.name;
    // "1,234" loses its comma and the offset of 1 makes it 1233, which fills {count}.
    EXPECT_EQ(r.topic.newest, "https://forum.example.org/viewtopic.php?t=9&start=1233") << c.name;
  }

  // ",,," satisfies the expression [\d,]+ but holds no digit, so a match alone does not make a
  // count. 99999999999 has digits but is too large.
  const Case failing[] = {
      {"no title", "text/html", "<div class=\"pagination\">5 posts</div>"},
      {"no count", "text/html", "<h2 class=\"topic-title\"><a>t</a></h2>"},
      {"count not a number", "text/html",
       "<h2 class=\"topic-title\"><a>t</a></h2><div class=\"pagination\">,,, posts</div>"},
      {"count too large", "text/html",
       "<h2 class=\"topic-title\"><a>t</a></h2><div class=\"pagination\">99999999999 posts</div>"},
  };
  for (const Case& c : failing) {
    EXPECT_EQ(engine->Read(9, Reply(200, c.body, c.content_type)).outcome, Outcome::kFailed)
        << c.name;
  }

  // What a wide expression caught goes into the log's reason short, and
  // without the bytes a terminal would act on.
  Args wide = PageRule();
  *(std::find(wide.begin(), wide.end(), std::string("--count-regex")) + 1) =
      R"(<div class="pagination">(.*?) posts)";
  // ESC ]0; up to the BEL is the sequence that sets a terminal's title. With 5000 more characters
  // behind it, the text tests both the removal of control bytes and the shortening.
  const std::string caught = "\x1B]0;owned\x07" + std::string(5000, 'x');
  const Reading noisy =
      MakeEngine(Parse(wide))
          ->Read(9, Reply(200,
                          "<h2 class=\"topic-title\"><a>t</a></h2><div class=\"pagination\">" +
                              caught + " posts</div>",
                          "text/html"));
  ASSERT_EQ(noisy.outcome, Outcome::kFailed);
  EXPECT_LT(noisy.why.size(), 120u) << noisy.why;
  EXPECT_EQ(noisy.why.find_first_of("\x1B\x07"), std::string::npos) << noisy.why;

  // The expression is given in UTF-8 and the page is in windows-1251, so it can match only if the
  // page is converted first.
  Args with_missing = PageRule();
  with_missing.insert(with_missing.end(), {"--missing-regex", "Тема не найдена"});
  const std::unique_ptr<ForumEngine> told = MakeEngine(Parse(with_missing));
  const std::string missing = platform::Utf8ToCp1251("<p>Тема не найдена</p>");
  EXPECT_EQ(told->Read(9, Reply(200, missing, "text/html; charset=windows-1251")).outcome,
            Outcome::kUnknown);
  // With a missing-topic expression set, a page that does not contain it is still read as usual.
  EXPECT_EQ(told->Read(9, Reply(200, body, "text/html; charset=windows-1251")).outcome,
            Outcome::kFound);
}

// The bridge over a fetch that answers from a table and counts, with a clock
// that moves only when the bridge waits or the test says.
class BridgeRules : public ::testing::Test {
 protected:
  using TimePoint = Bridge::TimePoint;

  // The options stay in the fixture so that tests can use values such as cache_for. The callbacks
  // hold `this`, so the bridge must not outlive the fixture; each test keeps it in a local
  // variable. A wait only sets `now` to the time asked for, so no test really sleeps.
  std::unique_ptr<Bridge> Make(const Args& args) {
    options_ = Memoryless(Parse(args));
    return std::make_unique<Bridge>(
        options_,
        [this](const std::string& url) {
          // Address and time are recorded before the throw, so a request that fails is counted as
          // well.
          fetched.push_back(url);
          starts.push_back(now);
          if (throw_next) {
            // Cleared on use, so one setting spoils one request. A test that wants two failures
            // has to set it twice.
            throw_next = false;
            throw HttpError("Timeout was reached");
          }
          return next;
        },
        nullptr, Bridge::Clock{[this] { return now; }, [this](TimePoint t) { now = t; }});
  }

  // The key alone asks the question; its value is empty.
  static QueryParams Title(const std::string& id) { return {{"post_id", id}, {"name", ""}}; }
  static QueryParams Count(const std::string& id) { return {{"post_id", id}, {"how_many", ""}}; }

  BridgeOptions options_;
  // The usual answer: 13 posts make 12 replies, and the newest post is number 15.
  HttpReply next = Reply(200, TopicJson("Привет, мир 😀", 13, 15));
  bool throw_next = false;
  std::vector<std::string> fetched;
  std::vector<TimePoint> starts;
  // An hour past the clock's zero, so a TimePoint left at its default lies in the past and is not
  // mistaken for the present.
  TimePoint now = TimePoint() + std::chrono::hours(1);
};

TEST_F(BridgeRules, OneForumRequestServesBothQuestionsOfAnAdd) {
  auto bridge = Make({"--forum", kForum});
  const BridgeAnswer title = bridge->Checker(Title("777"));
  EXPECT_EQ(title.status, 200);
  EXPECT_EQ(title.content_type, "text/plain; charset=windows-1251");
  EXPECT_EQ(title.body, platform::Utf8ToCp1251("Привет, мир ?"));
  const BridgeAnswer count = bridge->Checker(Count("777"));
  EXPECT_EQ(count.status, 200);
  EXPECT_EQ(count.body, "12");  // replies: the opening post is not one
  EXPECT_EQ(fetched, std::vector<std::string>{"https://forum.example.org/t/777.json"});

  // Read again once the cache time has passed; within it, not.
  now += options_.cache_for - std::chrono::milliseconds(1);
  bridge->Checker(Count("777"));
  EXPECT_EQ(fetched.size(), 1u);
  now += std::chrono::milliseconds(1);
  next = Reply(200, TopicJson("t", 14, 16));
  EXPECT_EQ(bridge->Checker(Count("777")).body, "13");
  EXPECT_EQ(fetched.size(), 2u);
}

TEST_F(BridgeRules, AnswersForEachWayTheForumAnswers) {
  struct Case {
    const char* name;
    HttpReply reply;
    bool throws;
    int status;
    const char* title;  // nullptr: the same as the count's
    const char* count;
    size_t fetches;  // for both questions: 1 when the first answer serves the second
  };
  // An empty body means that there is no such topic, so a topic with an empty title is answered
  // with one space. A 404 is a real answer and is kept, so the second question costs no request.
  // Busy and failed answers are not kept, and each question asks again.
  const Case cases[] = {
      {"unknown topic", Reply(404, ""), false, 200, "", "", 1},
      {"no replies yet", Reply(200, TopicJson("t", 1, 1)), false, 200, "t", "0", 1},
      {"empty title", Reply(200, TopicJson("", 3, 3)), false, 200, " ", "2", 1},
      {"429", Reply(429, "slow down"), false, 503, nullptr, nullptr, 2},
      {"500", Reply(500, ""), false, 503, nullptr, nullptr, 2},
      {"unreadable", Reply(200, "<html>"), false, 502, nullptr, nullptr, 2},
      {"redirect", Reply(302, ""), false, 502, nullptr, nullptr, 2},
      {"no answer", Reply(200, ""), true, 502, nullptr, nullptr, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new bridge for each case, so no cached reading of topic 5 carries over. The fetch list
    // belongs to the fixture and is emptied separately.
    auto bridge = Make({"--forum", kForum});
    fetched.clear();
    next = c.reply;
    throw_next = c.throws;
    const BridgeAnswer title = bridge->Checker(Title("5"));
    // Set again because the title's request has already used it up.
    throw_next = c.throws;
    const BridgeAnswer count = bridge->Checker(Count("5"));
    EXPECT_EQ(title.status, c.status);
    EXPECT_EQ(count.status, c.status);
    // For failures only the status and the number of requests are checked, not the bodies.
    if (c.count) {
      EXPECT_EQ(title.body, c.title);
      EXPECT_EQ(count.body, c.count);
    }
    EXPECT_EQ(fetched.size(), c.fetches);  // and never a retry
  }
}

TEST_F(BridgeRules, CountingTheOpeningPostKeepsATopicWithoutRepliesAboveZero) {
  auto bridge = Make({"--forum", kForum, "--count-offset", "0"});
  next = Reply(200, TopicJson("t", 1, 1));
  // One post less an offset of 0 is 1, where the default offset of 1 would give "0".
  EXPECT_EQ(bridge->Checker(Count("5")).body, "1");
}

TEST_F(BridgeRules, QuestionsThatAreNotTheProgramsAskNothingOfTheForum) {
  auto bridge = Make({"--forum", kForum});
  // A number that cannot be a topic gets the same answer as an unknown topic, status 200 and an
  // empty body, but without asking the forum.
  for (const char* id : {"", "abc", "-5", "0", "2147483648", "5 "}) {
    const BridgeAnswer a = bridge->Checker(Count(id));
    EXPECT_EQ(a.status, 200) << id;
    EXPECT_EQ(a.body, "") << id;
  }
  // Exactly one of the two keys must be present; neither or both is a bad question.
  EXPECT_EQ(bridge->Checker({{"post_id", "5"}}).status, 400);
  EXPECT_EQ(bridge->Checker({{"post_id", "5"}, {"name", ""}, {"how_many", ""}}).status, 400);
  // The page script has no empty answer to give, so an address without a topic number is a 404.
  EXPECT_EQ(bridge->Page({{"act", "ST"}, {"st", "3"}}).status, 404);
  EXPECT_TRUE(fetched.empty());
}

TEST_F(BridgeRules, TheGridsOtherNamesAreHonoured) {
  auto bridge = Make({"--forum", kForum, "--post-var", "id", "--title-key", "title",
                      "--replies-key", "count", "--topic-var", "topic"});
  EXPECT_EQ(bridge->Checker({{"id", "7"}, {"count", ""}}).body, "12");
  // The new names replace the defaults and are not added to them, so the old question is no longer
  // understood.
  EXPECT_EQ(bridge->Checker({{"post_id", "7"}, {"how_many", ""}}).status, 400);
  EXPECT_EQ(bridge->Page({{"topic", "7"}}).location, "https://forum.example.org/t/7/15");
}

TEST_F(BridgeRules, ThePageScriptRedirectsToTheNewestReply) {
  auto bridge = Make({"--forum", kForum});
  // The program's own address with the grid's defaults.
  const QueryParams program = {{"act", "ST"}, {"t", "777"}, {"f", "5"}, {"st", "12"}, {"s", "abc"}};
  const BridgeAnswer page = bridge->Page(program);
  EXPECT_EQ(page.status, 302);
  EXPECT_EQ(page.location, "https://forum.example.org/t/777/15");
  bridge->Checker(Count("777"));
  EXPECT_EQ(fetched.size(), 1u) << "the page's reading serves the checker too";

  // When the forum cannot say, the topic's own page.
  now += options_.cache_for;
  next = Reply(429, "");
  EXPECT_EQ(bridge->Page(program).location, "https://forum.example.org/t/777");
}

TEST_F(BridgeRules, ForumRequestsAreSpacedByTheRate) {
  auto bridge = Make({"--forum", kForum, "--rate", "2"});
  const TimePoint start = now;
  // At a rate of 2 the requests are 500 ms apart: the first goes at once, and the bridge's waits
  // move the clock to 500 and then 1000 ms after the start.
  for (const char* id : {"1", "2", "3"}) bridge->Checker(Count(id));
  bridge->Checker(Count("1"));  // from the cache: no turn taken
  // Five idle seconds are more than the spacing, so the request for topic 4 goes out at once, at
  // `later`.
  now += std::chrono::seconds(5);
  const TimePoint later = now;
  bridge->Checker(Count("4"));
  const std::vector<TimePoint> expected = {start, start + std::chrono::milliseconds(500),
                                           start + std::chrono::milliseconds(1000), later};
  // Four entries for five questions: the repeated topic 1 came from the cache and left no start
  // time.
  EXPECT_EQ(starts, expected);
}

}  // namespace
