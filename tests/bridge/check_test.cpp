// SPDX-License-Identifier: GPL-3.0-or-later
// niteglaz-bridge check: a topic's address as the browser shows it, read once,
// and what to set; each way it can fail, said in words. Then the real program
// against a forum on 127.0.0.1.
#include "bridge/check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/upstream.h"
#include "fake_forum.h"
#include "platform/cp1251.h"
#include "site/http_client.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "theme_pages.h"

namespace {

// What one in-process run of `check` leaves behind. `asked` keeps each address requested, in
// order, so a test can show that a refused argument costs no request and that a page wanted by two
// engines is fetched once.
struct Result {
  int code;
  std::string out;
  std::vector<std::string> asked;
};

// `check` over a fetch that answers from `pages`, 404 for any other address.
Result Check(const std::vector<std::string>& args, const theme::Pages& pages,
             const std::function<HttpReply(const std::string&)>& other = {}) {
  Result result{0, {}, {}};
  std::ostringstream out;
  // The clock passed in stands still at the epoch and its sleep does nothing, so a pause between
  // requests would cost the test no time.
  result.code =
      RunCheck(args,
               [&](const std::string& url) {
                 // Recorded before the lookup, so an address that ends in 404 or in a throw from
                 // `other` is counted too.
                 result.asked.push_back(url);
                 const auto it = pages.bodies.find(url);
                 // `pages` wins over `other`; a test that wants `other` to answer every request
                 // passes empty pages.
                 if (it != pages.bodies.end())
                   return HttpReply{200, pages.content_type, it->second};
                 // An empty std::function tests false, and calling one would throw
                 // std::bad_function_call. What `other` throws passes through to RunCheck.
                 if (other) return other(url);
                 return HttpReply{404, "text/html", "<h1>Not Found</h1>"};
               },
               out, {[] { return UpstreamClock::TimePoint(); }, [](UpstreamClock::TimePoint) {}});
  result.out = out.str();
  return result;
}

// `posts` includes the opening post, so the reply count a test expects is one less: 23 posts are
// 22 replies.
theme::Topic Topic(int posts, bool cp1251 = false) {
  theme::Topic t;
  t.id = 5;
  t.title = "Тема про «ёлки»";
  t.posts = posts;
  t.cp1251 = cp1251;
  return t;
}

// Looks for each part anywhere in the output, in no particular order. EXPECT rather than ASSERT,
// so one run reports every part that is absent, each with the whole output beside it.
void ExpectHas(const std::string& out, const std::vector<std::string>& parts) {
  for (const std::string& part : parts)
    EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
}

TEST(BridgeCheck, FindsTheEngineAndSaysWhatToSet) {
  const std::string forum = "https://forum.example.org/board";
  // phpBB and TorrentPier share viewtopic.php?t=: the page tells them apart.
  const Result phpbb = Check({"--port", "8932", forum + "/viewtopic.php?f=2&t=5&start=20#p1020"},
                             theme::Build("phpbb", Topic(23), forum));
  EXPECT_EQ(phpbb.code, 0) << phpbb.out;
  // The address went in with f=2 and a post anchor; the newest reply's address comes out with
  // neither, keeping the topic and the start offset. The forum's folder /board stays in both the
  // address and the settings to copy.
  ExpectHas(phpbb.out, {"engine:        phpbb\n", "topic number:  5 ",
                        "title:         Тема про «ёлки»\n", "count:         22 replies",
                        "newest reply:  " + forum + "/viewtopic.php?t=5&start=20\n",
                        "  forum = " + forum + "\n", "  engine = phpbb\n", "  port = 8932\n",
                        "row 6  (Адрес скрипта-чекера): http://127.0.0.1:8932/checker\n",
                        "row 11 (Адрес скрипта форума): http://127.0.0.1:8932/page\n"});
  EXPECT_EQ(phpbb.asked.size(), 1u);

  const theme::Pages tracker = theme::Build("torrentpier", Topic(25, true), forum);
  // Nothing in the address decides between the two engines, so phpbb is tried on the page first
  // and torrentpier after it.
  const Result torrentpier = Check({forum + "/viewtopic.php?t=5"}, tracker);
  EXPECT_EQ(torrentpier.code, 0) << torrentpier.out;
  ExpectHas(torrentpier.out,
            {"engine:        torrentpier\n", "count:         24 replies",
             "pages read:    2 (the theme prints no total", "newest reply:  " + tracker.newest});
  // Two requests for two pages. Had each engine fetched the first page for itself, there would be
  // three.
  EXPECT_EQ(torrentpier.asked.size(), 2u) << "the first page is read once for both engines";

  // The engine given where the address does not tell.
  const theme::Pages xf = theme::Build("xenforo", Topic(3), forum);
  // An option's value may be the next argument or follow an equals sign; both spellings must lead
  // to the same engine.
  const Result given = Check({"--engine", "xenforo", forum + "/threads/5/"}, xf);
  EXPECT_EQ(given.code, 0) << given.out;
  const Result joined = Check({"--engine=xenforo", forum + "/threads/5/"}, xf);
  EXPECT_EQ(joined.code, 0) << joined.out;
  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"--nope", forum + "/threads/5/"},
        std::vector<std::string>{forum + "/threads/5/", forum + "/threads/6/"},
        std::vector<std::string>{"--port", "70000", forum + "/threads/5/"},
        std::vector<std::string>{"--engine"}}) {
    // An unknown option, a second address, a port above 65535 and an option without its value are
    // usage errors: they exit with 2, where a topic that can't be read exits with 1, and they are
    // found before the first request.
    const Result refused = Check(wrong, xf);
    EXPECT_EQ(refused.code, 2) << refused.out;
    EXPECT_TRUE(refused.asked.empty()) << refused.out;
  }

  // A title that carries a terminal's control sequence is shown, not obeyed.
  theme::Topic hostile = Topic(4);
  // ESC and BEL come as raw bytes, and ESC once more as the entity &#27;, which becomes the byte
  // only when entities are decoded. A filter that ran before the decoding could let that one
  // through.
  hostile.title = "\x1b]0;owned\x07\x1b[2J&#27;[31mТема";
  const Result shown = Check({forum + "/viewtopic.php?t=5"}, theme::Build("phpbb", hostile, forum));
  EXPECT_EQ(shown.code, 0) << shown.out;
  EXPECT_EQ(shown.out.find('\x1b'), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find('\x07'), std::string::npos) << shown.out;
  // Without this the test would also pass if the title were dropped altogether.
  ExpectHas(shown.out, {"Тема\n"});
}

TEST(BridgeCheck, EachFailureSaysWhichStepAndWhy) {
  const std::string forum = "https://forum.example.org";
  const std::string topic = forum + "/viewtopic.php?t=5";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    HttpReply reply;  // for every request
    // The fetch raises HttpError instead of returning `reply`, as when no connection gives an
    // answer.
    bool throws;
    std::vector<std::string> said;
  };
  // The source text is UTF-8 and is converted so that its bytes agree with the charset in the
  // reply's content type. The Russian words quoted in the expected output then show that the page
  // was decoded by that charset.
  const std::string login = platform::Utf8ToCp1251(
      "<html><head><title>Вход</title><script>var x = 1;</script></head><body><form "
      "action=\"ucp.php\">"
      "<h2>Вход</h2><p>Чтобы просматривать этот форум, вы должны войти.</p></form></body></html>");
  const Case cases[] = {
      {"not an address",
       {"где-то на форуме"},
       {},
       false,
       {"Step 1 of 3, the address, failed", "names no topic"}},
      {"a post's address",
       {forum + "/viewtopic.php?p=77"},
       {},
       false,
       {"Step 1 of 3", "A post's address"}},
      {"the program's own address",
       {"http://127.0.0.1:8931/page?act=ST&t=5&f=3"},
       {},
       false,
       {"Step 1 of 3", "нитеглаз's own form"}},
      {"a redirect",
       {topic},
       {301, "text/html", "", "https://new.example.org/viewtopic.php?t=5"},
       false,
       {"Step 2 of 3, reading the topic (phpbb), failed: the forum answered HTTP 301",
        topic + " answered HTTP 301, a redirect to https://new.example.org/viewtopic.php?t=5"}},
      {"no such topic", {topic}, {404, "text/html", ""}, false, {"Step 2 of 3", "no such topic"}},
      {"members only", {topic}, {403, "text/html", ""}, false, {"Step 2 of 3", "without a login"}},
      {"no answer",
       {topic},
       {},
       true,
       {"Step 2 of 3, reading the topic, failed: no answer from " + topic, "Timeout was reached"}},
      {"a login page",
       {topic},
       {200, "text/html; charset=windows-1251", login},
       false,
       {"Not phpbb: the title was not found on the page (the page's title: \"Вход\")",
        "Step 3 of 3, reading the page (torrentpier), failed: the title was not found",
        "the expression that did not match: (?s)<h1 class=\"maintitle\">", "read as windows-1251",
        "its title: \"Вход\"",
        "its text begins: \"Вход Чтобы просматривать этот форум, вы должны войти.\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pages are empty, so each request of a case reaches this function, whatever its address.
    const Result result = Check(c.args, {}, [&](const std::string&) {
      if (c.throws) throw HttpError("Timeout was reached");
      return c.reply;
    });
    EXPECT_EQ(result.code, 1) << result.out;
    ExpectHas(result.out, c.said);
    // Checked for every case, though the login page is the one that carries a script: the excerpt
    // of a page's text must leave out what stands inside script tags.
    EXPECT_EQ(result.out.find("var x"), std::string::npos) << "a script is no text";
  }
  // A page rule's expression is named from the settings file.
  TempCurrentDir dir;
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before Check reads it by its relative name.
  std::ofstream("rule.conf") << "forum = https://forum.example.org\nengine = page\n"
                                "page-url = /viewtopic.php?t={id}\n"
                                "title-regex = <h2 class=\"topic-title\"><a[^>]*>(.*?)</a>\n"
                                "count-regex = <div class=\"pagination\">\\s*([\\d,]+) posts?\n";
  const theme::Pages russian = theme::Build("phpbb", Topic(4), "https://forum.example.org");
  // The title expression fits this theme, but the page counts in Russian, "4 сообщения", where the
  // rule wants "posts". The failure therefore has to name the count expression and show the page's
  // own words beside it.
  const Result rule = Check({"--config", "rule.conf", topic}, russian);
  EXPECT_EQ(rule.code, 1) << rule.out;
  ExpectHas(rule.out,
            {"Step 3 of 3, reading the page (page), failed: the count expression does not match",
             "the expression that did not match: <div class=\"pagination\">\\s*([\\d,]+) posts?",
             "4 сообщения"});

  // The three exit codes side by side: 2 for a command line without an address, 1 for a run that
  // ends without a topic, 0 for the help text.
  EXPECT_EQ(Check({}, {}).code, 2);
  EXPECT_EQ(Check({"--engine", "fluxbb", topic}, {}).code, 1);
  EXPECT_EQ(Check({"--help"}, {}).code, 0);
}

TEST(BridgeCheck, TheProgramReadsAForumOnLoopback) {
  FakeForum forum;
  forum.Set(42, {"Тема 😀", 13, 0});
  // The built program runs as a child process; the 30 seconds bound the wait should it hang.
  const SpawnResult run = SpawnToEnd({NITEGLAZ_BRIDGE, "check", forum.Url("/viewtopic.php?t=42")},
                                     std::chrono::seconds(30));
  // ASSERT, because the exit code below means something only for a process that exited.
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.code, 0) << run.out;
  ExpectHas(run.out, {"engine:        phpbb\n", "topic number:  42 ", "title:         Тема 😀\n",
                      "count:         12 replies"});
  // The whole list is compared, so an extra request of any kind fails the test as well.
  EXPECT_EQ(forum.Requests(), std::vector<std::string>{"/viewtopic.php?t=42"});
  EXPECT_EQ(forum.UserAgents()[0].rfind("niteglaz-bridge/", 0), 0u);

  // A Discourse address at a post: the topic, not the post.
  forum.discourse().AddTopic(4368, "Обсуждение", 3);
  // The address holds two numbers, the topic's 4368 and the post's 4, and the first of them is the
  // topic.
  const SpawnResult discourse = SpawnToEnd(
      {NITEGLAZ_BRIDGE, "check", forum.Url("/t/obsuzhdenie/4368/4")}, std::chrono::seconds(30));
  EXPECT_EQ(discourse.code, 0) << discourse.out;
  ExpectHas(discourse.out, {"engine:        discourse\n", "topic number:  4368 ",
                            "title:         Обсуждение\n", "count:         3 replies"});

  const SpawnResult missing = SpawnToEnd(
      {NITEGLAZ_BRIDGE, "check", forum.Url("/viewtopic.php?t=43")}, std::chrono::seconds(30));
  EXPECT_EQ(missing.code, 1) << missing.out;
  ExpectHas(missing.out, {"answered HTTP 404: the forum says there is no such topic"});
}

}  // namespace
