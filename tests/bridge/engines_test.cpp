// SPDX-License-Identifier: GPL-3.0-or-later
// The engines by name against pages built from each engine's default theme:
// the title, the count and the newest reply's address, in Russian and
// English, in UTF-8 and windows-1251; and what each says of a topic that is
// not there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/engine.h"
#include "bridge/options.h"
#include "bridge/presets.h"
#include "bridge/upstream.h"
#include "platform/cp1251.h"
#include "site/http_client.h"
#include "theme_pages.h"

namespace {

using theme::Topic;

// A fetch that answers from the built pages, 404 for any other address.
struct Served {
  // Keyed by full address. Tests edit these bodies before a lookup, and the fetch reads them at
  // call time, so the edits are what the engine sees.
  theme::Pages pages;
  // Addresses in the order they were asked for, including those answered 404, so a stray request
  // shows in the length.
  std::vector<std::string> asked;

  // The returned function holds `this`: the Served must stay where it is and outlive each copy of
  // the function.
  PresetEngine::Fetcher Fetch() {
    return [this](const std::string& url) {
      asked.push_back(url);
      const auto it = pages.bodies.find(url);
      // The match is on the exact string, so an address with the same parameters in another order
      // is a 404 too.
      if (it == pages.bodies.end()) return HttpReply{404, "text/html", "<h1>Not Found</h1>"};
      return HttpReply{200, pages.content_type, it->second};
    };
  }
};

// An engine's reading of topic 5 through the bridge's upstream (its
// redirects, its spacing on a clock that never waits) over `fetch`.
Reading LookThrough(ForumEngine& engine, const std::string& forum,
                    const PresetEngine::Fetcher& fetch) {
  // The fetch options are dropped, as the built pages do not depend on them. The clock stands at
  // one instant and its wait returns at once, so spacing costs the test no time.
  Upstream upstream(
      forum, 5, [&fetch](const std::string& url, const FetchOptions&) { return fetch(url); }, {},
      {[] { return UpstreamClock::TimePoint(); }, [](UpstreamClock::TimePoint) {}});
  return engine.Lookup(5, upstream);
}

// The titles carry quotes, an ampersand and angle brackets, so a match needs the page's entities
// decoded. The Russian letters and «» all exist in windows-1251, so this title survives that
// encoding unchanged.
const char kRussianTitle[] = "Тема про «ёлки» & <теги>";
const char kEnglishTitle[] = "A topic on \"trees\" & <tags>";

// `variant` picks another theme of the same engine: the cases below pass 1 for phpBB 3.0,
// vBulletin 3.8 and XenForo 1, and leave 0 for the rest.
Topic Make(int posts, bool russian, bool cp1251 = false, int variant = 0) {
  Topic t;
  t.id = 5;
  t.title = russian ? kRussianTitle : kEnglishTitle;
  t.posts = posts;
  // With ten to a page, 23 posts make three pages, the last one starting at offset 20 and holding
  // three posts.
  t.per_page = 10;
  t.russian = russian;
  t.cp1251 = cp1251;
  t.variant = variant;
  return t;
}

// Some forums sit at the root of their host and others under a path, so addresses have to be built
// on the whole forum address and not on the host alone.
const char* Forum(const std::string& engine) {
  if (engine == "smf") return "https://smf.example.org";
  if (engine == "ipb") return "https://ipb.example.org";
  if (engine == "vbulletin") return "https://vb.example.org/forum";
  return "https://forum.example.org/board";
}

TEST(EnginePresets, EachReadsItsThemesTitleCountAndNewestReply) {
  struct Case {
    const char* engine;
    const char* theme;
    Topic topic;
  };
  // The counts include the edges: 30 fills its last page exactly, 21, 31 and 11 leave a single
  // post on it, and 1 is an opening post without replies.
  const Case cases[] = {
      {"phpbb", "3.3, Russian", Make(23, true)},
      {"phpbb", "3.3, one page", Make(4, true)},
      {"phpbb", "3.0, English", Make(23, false, false, 1)},
      {"torrentpier", "Russian, windows-1251", Make(25, true, true)},
      {"torrentpier", "English, one page", Make(7, false)},
      {"smf", "2.1, Russian, windows-1251", Make(21, true, true)},
      {"smf", "2.1, English", Make(30, false)},
      {"mybb", "1.8, Russian", Make(31, true)},
      {"mybb", "1.8, English, one page", Make(1, false)},
      {"vbulletin", "4, Russian, windows-1251", Make(45, true, true)},
      {"vbulletin", "3.8, English", Make(12, false, false, 1)},
      {"ipb", "4, Russian", Make(22, true)},
      {"ipb", "4, English, one page", Make(3, false)},
      {"xenforo", "2, Russian", Make(35, true)},
      {"xenforo", "1, English", Make(11, false, false, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.engine) + " " + c.theme);
    const std::string forum = Forum(c.engine);
    // Built anew for each case, so `asked` starts empty and its size below belongs to this engine
    // alone.
    Served served{theme::Build(c.engine, c.topic, forum), {}};
    const PresetEngine engine(*FindPreset(c.engine), forum);
    const Reading reading = engine.Look(c.topic.id, served.Fetch());
    // A failed ASSERT leaves the whole test, so the engines after this one are not tried; the
    // trace above names the one that stopped it.
    ASSERT_EQ(reading.outcome, Outcome::kFound) << reading.why;
    EXPECT_EQ(reading.topic.title, c.topic.title);
    // The reading counts the opening post as well. Taking it off to get replies happens later,
    // through the options' count offset.
    EXPECT_EQ(reading.topic.messages, c.topic.posts);
    EXPECT_EQ(reading.topic.newest, served.pages.newest);
    // The first page, and the last where the posts are counted on it.
    const bool total = std::string(c.engine) == "phpbb" ||
                       (std::string(c.engine) == "vbulletin" && c.topic.variant == 0);
    // Pages in the middle are never needed: 35 posts on XenForo fill four pages but take two
    // requests. vBulletin 4 reads 45 posts from one page, while 3.8 needs a second page for 12.
    const size_t pages = c.topic.posts > c.topic.per_page && !total ? 2 : 1;
    EXPECT_EQ(served.asked.size(), pages);
    // Each address asked for must be one that the theme built, so no request was answered 404 on
    // the way to a right result.
    for (const std::string& url : served.asked) EXPECT_TRUE(served.pages.bodies.count(url)) << url;
  }
}

TEST(EnginePresets, APinnedOpeningPostShownAgainIsNotCountedTwice) {
  // TorrentPier can show the opening post atop every page.
  const Topic topic = Make(25, true, true);
  const std::string forum = Forum("torrentpier");
  // 25 posts at ten to a page put five on the last page. With the opening post shown there again
  // it has six, and adding those to the 20 before them would give 26.
  Served served{theme::Build("torrentpier", topic, forum), {}};
  // If the theme built no page at this address, the body here would be a new empty string, the
  // search below would find nothing, and the insert would throw instead of passing quietly.
  std::string& last = served.pages.bodies[forum + "/viewtopic.php?t=5&start=20"];
  // The page is already in windows-1251 bytes, so the added post has to be converted before it
  // goes in.
  const std::string opening = platform::Utf8ToCp1251(theme::Torrentpier().post(topic, 1001, 0));
  last.insert(last.find("<tbody"), opening);
  const Reading reading = PresetEngine(*FindPreset("torrentpier"), forum).Look(5, served.Fetch());
  ASSERT_EQ(reading.outcome, Outcome::kFound) << reading.why;
  EXPECT_EQ(reading.topic.messages, 25);
}

TEST(EnginePresets, AMissingTopicAndAPageThatIsNoTopicAreToldApart) {
  struct Case {
    const char* engine;
    std::string body;
    Outcome outcome;
    const char* why;  // a part of the reason
  };
  const Case cases[] = {
      {"phpbb",
       "<div class=\"panel\" id=\"message\">\n<div class=\"inner\"><span "
       "class=\"corners-top\"><span>"
       "</span></span>\n<h2>Информация</h2>\n<p>Запрошенной темы не существует.</p>",
       Outcome::kUnknown, "\"Запрошенной темы не существует.\""},
      {"torrentpier",
       platform::Utf8ToCp1251(
           "<table class=\"forumline message\">\n\t<tr><th>Информация</th></tr>\n\t"
           "<tr><td>\n\t\t<div class=\"mrg_16\">Тема не найдена</div>"),
       Outcome::kUnknown, "\"Тема не найдена\""},
      {"smf",
       "<div id=\"fatal_error\">\n\t\t<div class=\"cat_bar\">\n\t\t\t<h3 class=\"catbg\">\n\t\t\t\t"
       "Ошибка!\n\t\t\t</h3>\n\t\t</div>\n\t\t<div class=\"windowbg\">\n\t\t\t<div "
       "class=\"padding\">"
       "\n\t\t\t\tТема не существует.\n\t\t\t</div>",
       Outcome::kUnknown, "\"Тема не существует.\""},
      {"mybb",
       "<td class=\"thead\"><span "
       "class=\"smalltext\"><strong>Форум</strong></span></td>\n</tr>\n<tr>\n"
       "<td class=\"trow1\">Указанная тема не существует.</td>",
       Outcome::kUnknown, "\"Указанная тема не существует.\""},
      // A board that wants a login shows its own page: a failure that says what it is.
      {"phpbb",
       "<html><head><title>Вход - Форум</title></head><body><form id=\"login\" method=\"post\">"
       "<h2 class=\"login-title\">Вход</h2></form></body></html>",
       Outcome::kFailed, "(the page's title: \"Вход - Форум\")"},
      {"xenforo", "<html><head><title>Just a moment...</title></head><body></body></html>",
       Outcome::kFailed, "the title was not found on the page"},
  };
  // Each body comes with status 200, so the text of the page alone has to tell a missing topic
  // from a page that is something else.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine);
    // Only the TorrentPier body was converted above, and the declared charset must agree with the
    // bytes for the Russian reason to compare equal as UTF-8.
    const bool cp1251 = std::string(c.engine) == "torrentpier";
    HttpReply reply{200, cp1251 ? "text/html; charset=windows-1251" : "text/html; charset=UTF-8",
                    c.body};
    // The fetch ignores the address, so the topic's number and the form of the engine's link play
    // no part here.
    const Reading reading = PresetEngine(*FindPreset(c.engine), Forum(c.engine))
                                .Look(9, [&](const std::string&) -> HttpReply { return reply; });
    EXPECT_EQ(reading.outcome, c.outcome) << reading.why;
    EXPECT_NE(reading.why.find(c.why), std::string::npos) << reading.why;
  }
  // And by the status that the newer engines answer.
  for (const char* engine : {"xenforo", "ipb", "smf"}) {
    const Reading reading =
        PresetEngine(*FindPreset(engine), Forum(engine)).Look(9, [](const std::string&) {
          // The body holds none of the forum messages used above, so the outcome has to come from
          // the status.
          return HttpReply{404, "text/html", "<h1>Not Found</h1>"};
        });
    EXPECT_EQ(reading.outcome, Outcome::kUnknown) << engine;
  }
}

TEST(EnginePresets, PageLinksThatLeaveTheForumAreNotFollowed) {
  // A last page "link" to another site is never asked for: the posts on the
  // first page are all that is read.
  Topic topic = Make(4, false);
  const std::string forum = Forum("mybb");
  Served served{theme::Build("mybb", topic, forum), {}};
  std::string& page = served.pages.bodies[forum + "/showthread.php?tid=5"];
  // The topic fits on one page, so this is the link that would name a last page. Were it followed,
  // the request would be recorded and `asked` would hold two addresses.
  page.insert(page.find("<table"),
              "<a href=\"https://elsewhere.example.net/showthread.php?tid=5&amp;page=9\" "
              "class=\"pagination_page\">9</a>");
  const Reading reading = PresetEngine(*FindPreset("mybb"), forum).Look(5, served.Fetch());
  ASSERT_EQ(reading.outcome, Outcome::kFound) << reading.why;
  EXPECT_EQ(reading.topic.messages, 4);
  EXPECT_EQ(served.asked.size(), 1u);
}

TEST(EnginePresets, ARedirectIsFollowedOnTheForumsSiteOnly) {
  // XenForo answers a thread's bare address with its address with the title.
  const std::string forum = Forum("xenforo");
  Served served{theme::Build("xenforo", Make(25, true), forum), {}};
  const std::string bare = forum + "/threads/5/";
  const std::string canonical = forum + "/threads/tema.5/";
  // The first page moves to the address with the title. With the bare one erased, the topic can be
  // reached only through the redirect.
  served.pages.bodies[canonical] = served.pages.bodies[bare];
  served.pages.bodies.erase(bare);
  const PresetEngine::Fetcher pages = served.Fetch();
  // Captured by reference below, so giving it a new value later changes where the same fetch
  // redirects.
  std::string target = canonical;
  const auto redirecting = [&](const std::string& url) {
    // This branch does not reach `pages`, so it records the request itself; other addresses are
    // recorded there.
    if (url == bare) {
      served.asked.push_back(url);
      return HttpReply{301, "text/html", "", target};
    }
    return pages(url);
  };
  PresetEngine engine(*FindPreset("xenforo"), forum);
  // Goes through the upstream and not straight to Look, since following redirects is the
  // upstream's part.
  const Reading reading = LookThrough(engine, forum, redirecting);
  ASSERT_EQ(reading.outcome, Outcome::kFound) << reading.why;
  EXPECT_EQ(reading.topic.messages, 25);
  // 25 posts make three pages: the bare address, the one it leads to, then the last page, with
  // page 2 skipped.
  EXPECT_EQ(served.asked,
            (std::vector<std::string>{bare, canonical, forum + "/threads/tema.5/page-3"}));

  // One that leaves the forum is a failure that says where it points.
  target = "https://elsewhere.example.net/threads/tema.5/";
  // The record runs on across lookups, so it is emptied to show only the second one's requests.
  served.asked.clear();
  const Reading away = LookThrough(engine, forum, redirecting);
  EXPECT_EQ(away.outcome, Outcome::kFailed);
  EXPECT_NE(away.why.find("HTTP 301, a redirect to https://elsewhere.example.net/"),
            std::string::npos)
      << away.why;
  // A request to the other site would have been recorded as well, so the single entry shows that
  // the redirect was not followed.
  EXPECT_EQ(served.asked, std::vector<std::string>{bare});
}

// The README's page rule reads a Russian board ("23 сообщения"), where a
// rule on " posts" read only English ones.
TEST(EnginePresets, TheReadmesPageRuleReadsARussianPhpbb) {
  const std::string forum = "https://forum.example.org/phpBB3";
  std::string error;
  // The offset of 1 is taken off the count before it fills {count}: 23 posts give start=22, and a
  // lone opening post gives start=0.
  const std::optional<BridgeOptions> options = ParseBridgeOptions(
      {"--forum", forum, "--engine", "page", "--page-url", "/viewtopic.php?t={id}", "--title-regex",
       R"(<h2 class="topic-title"><a[^>]*>(.*?)</a>)", "--count-regex",
       R"(<div class="pagination">\s*(\d+))", "--count-offset", "1", "--newest-url",
       "/viewtopic.php?t={id}&start={count}", "--missing-regex",
       R"(<div class="panel" id="message">)"},
      &error);
  ASSERT_TRUE(options) << error;
  for (const Topic& topic : {Make(23, true), Make(1, true), Make(23, false)}) {
    Served served{theme::Build("phpbb", topic, forum), {}};
    // One set of options serves the Russian and the English pages, with a new engine made for each
    // topic.
    const Reading reading = LookThrough(*MakeEngine(*options), forum, served.Fetch());
    ASSERT_EQ(reading.outcome, Outcome::kFound) << reading.why;
    EXPECT_EQ(reading.topic.title, topic.title);
    EXPECT_EQ(reading.topic.messages, topic.posts);
    EXPECT_EQ(reading.topic.newest,
              forum + "/viewtopic.php?t=5&start=" + std::to_string(topic.posts - 1));
  }
}

TEST(EnginePresets, TheOptionsNameThemAndCountTheOpeningPost) {
  // Walks the list of presets itself, so one added there is checked here without a change to the
  // test.
  for (const EnginePreset& preset : EnginePresets()) {
    std::string error;
    // A forum and an engine name must be enough: a preset needs none of the page rules that the
    // `page` engine is given.
    const std::optional<BridgeOptions> options = ParseBridgeOptions(
        {"--forum", "https://forum.example.org", "--engine", preset.name}, &error);
    ASSERT_TRUE(options) << preset.name << ": " << error;
    EXPECT_EQ(options->engine, EngineKind::kPreset);
    EXPECT_EQ(options->CountOffset(), 1) << preset.name;
    // A search back from position 0 can match only at the start, so this tests a prefix. The
    // closing slash keeps a longer host name from passing.
    EXPECT_EQ(MakeEngine(*options)->FetchAddress(7).rfind("https://forum.example.org/", 0), 0u);
  }
}

TEST(EnginePresets, TheBridgeAnswersRepliesAndSpacesBothRequestsByTheRate) {
  const std::string forum = Forum("smf");
  Served served{theme::Build("smf", Make(21, true, true), forum), {}};
  std::string error;
  // Two requests a second means a step of 1000 / 2 = 500 ms between them.
  const BridgeOptions options =
      ParseBridgeOptions({"--forum", forum, "--engine", "smf", "--rate", "2"}, &error).value();
  using TimePoint = Bridge::TimePoint;
  TimePoint now = TimePoint() + std::chrono::hours(1);
  const TimePoint start = now;
  std::vector<TimePoint> starts;
  const PresetEngine::Fetcher pages = served.Fetch();
  // A wait moves `now` straight to the time asked for, so the test takes no real time and the
  // spacing can be compared exactly.
  Bridge bridge(
      options,
      [&](const std::string& url) {
        starts.push_back(now);
        return pages(url);
      },
      nullptr, Bridge::Clock{[&] { return now; }, [&](TimePoint t) { now = t; }});
  // 21 posts less the opening one.
  EXPECT_EQ(bridge.Checker({{"post_id", "5"}, {"how_many", ""}}).body, "20");
  // The checker's answer is in windows-1251, so the UTF-8 title is converted before comparing.
  EXPECT_EQ(bridge.Checker({{"post_id", "5"}, {"name", ""}}).body,
            platform::Utf8ToCp1251(kRussianTitle));
  // The browser's address is answered with a redirect to the newest reply as the forum itself
  // addresses it.
  const BridgeAnswer page = bridge.Page({{"act", "ST"}, {"t", "5"}, {"f", "3"}, {"st", "20"}});
  EXPECT_EQ(page.status, 302);
  EXPECT_EQ(page.location, served.pages.newest);
  // Two pages, the second one a rate's step after the first; then the cache.
  EXPECT_EQ(starts, (std::vector<TimePoint>{start, start + std::chrono::milliseconds(500)}));
}

}  // namespace
