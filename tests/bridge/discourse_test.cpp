// SPDX-License-Identifier: GPL-3.0-or-later
// The Discourse engine without a network: its JSON readers, the counts it
// answers as a topic gets replies, actions, whispers and deletions, its memory
// across restarts and beside another bridge, the rounds that read the topic
// list, and the forum's requests to wait and redirects. The forum is the
// Discourse model of fake_discourse.h behind the bridge's fetch, and time is
// a clock the test moves.
#include "bridge/discourse.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/discourse_json.h"
#include "bridge/topic_memory.h"
#include "bridge/upstream.h"
#include "site/http_client.h"
#include "support/fake_discourse.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// The shape of a real topic answer (try.discourse.org's topic 57 as a public
// API client keeps it): four posts left of fourteen, the second the old kind
// of moderator post ("This topic is now pinned"), a suggested topic that
// carries the same field names, times with a zone offset.
const char kTopic57[] = R"({
  "post_stream": {
    "posts": [
      {"id": 83, "name": "A", "username": "a", "created_at": "2013-02-04T15:26:26.278-05:00",
       "cooked": "<p>Welcome.</p>", "post_number": 1, "post_type": 1, "reply_count": 1,
       "actions_summary": [{"id": 2, "count": 0, "hidden": false, "can_act": null}],
       "link_counts": [{"url": "http://example.org", "internal": false, "clicks": 7}]},
      {"id": 84, "name": "A", "username": "a", "created_at": "2013-02-04T15:26:32.362-05:00",
       "cooked": "<p>Pinned.</p>", "post_number": 2, "post_type": 2, "reply_count": 0},
      {"id": 86, "name": "B", "username": "b", "created_at": "2013-02-04T15:29:00.843-05:00",
       "cooked": "<p>A picture.</p>", "post_number": 3, "post_type": 1},
      {"id": 226, "name": "C", "username": "c", "created_at": "2013-02-05T12:14:17.364-05:00",
       "cooked": "<p>Every day?</p>", "post_number": 14, "post_type": 1, "reply_to_post_number": 1,
       "reply_to_user": {"username": "a"}}
    ],
    "stream": [83, 84, 86, 226]
  },
  "draft": null,
  "pinned": true,
  "details": {
    "created_by": {"id": 15, "username": "a"},
    "suggested_topics": [
      {"id": 62, "title": "Another topic", "posts_count": 39, "highest_post_number": 39,
       "last_posted_at": "2013-11-06T02:47:27.135-05:00", "bumped_at": "2013-11-06T03:02:06.494-05:00",
       "category": {"id": 13, "group_permissions": [{"permission_type": 1}]}}
    ]
  },
  "highest_post_number": 14,
  "deleted_by": null,
  "id": 57,
  "title": "THIS SITE IS A SANDBOX -- it is reset every day",
  "fancy_title": "THIS SITE IS A SANDBOX &ndash; it is reset every day",
  "posts_count": 4,
  "created_at": "2013-02-04T15:26:25.977-05:00",
  "reply_count": 9,
  "last_posted_at": "2013-02-05T12:14:17.364-05:00",
  "visible": true,
  "archetype": "regular",
  "category_id": 13,
  "deleted_at": null
})";

TEST(DiscourseJson, ReadsTheFieldsOfARealTopicAnswer) {
  std::string why;
  // The second argument is the mark, the newest post id already known. Of the stream 83, 84, 86,
  // 226 the ids above 84 go to `newer`, which leaves 86 and 226.
  const std::optional<DiscourseTopic> t = ReadDiscourseTopic(kTopic57, 84, &why);
  ASSERT_TRUE(t) << why;
  // The suggested topic comes earlier in the text with an id, a title and counts of its own (62,
  // 39 posts). Getting 57 and 4 shows that fields are taken by their place in the document, not by
  // name alone.
  EXPECT_EQ(t->id, 57);
  EXPECT_EQ(t->title, "THIS SITE IS A SANDBOX -- it is reset every day");
  EXPECT_EQ(t->posts_count, 4);
  EXPECT_EQ(t->highest_post_number, 14);
  // 12:14:17.364 at five hours behind UTC is 17:14:17.364 UTC; both spellings must give one
  // number.
  EXPECT_EQ(t->last_posted_at, ParseIsoTime("2013-02-05T17:14:17.364Z"));
  EXPECT_EQ(t->category_id, 13);
  EXPECT_TRUE(t->visible);
  EXPECT_EQ(t->stream_size, 4);
  EXPECT_EQ(t->stream_max_id, 226);
  EXPECT_EQ(t->newer, (std::vector<int64_t>{86, 226}));
  ASSERT_EQ(t->posts.size(), 4u);
  EXPECT_EQ(t->posts[1].id, 84);
  EXPECT_EQ(t->posts[1].type, 2);
  // posts_count says 4; the pin is no reply, and the opening post is none either.
  EXPECT_EQ(FirstCount(*t), 3);
}

TEST(DiscourseJson, AnAnswerCostsNoMoreThanWhatIsKeptOfIt) {
  struct Case {
    const char* name;
    std::string json;
    bool read;
  };
  const size_t mib4 = size_t{4} << 20;
  std::string keys;
  while (keys.size() < mib4) keys += R"({"a":)";
  std::string deep_ignored = R"({"title":"t","details":)";
  // The outer object is one level and the loop adds the limit less two. With a limit of 10, i runs
  // from 2 to 9: eight brackets and the object make nine levels, the deepest that is read. The
  // last case wraps this in one more bracket and so reaches the limit itself.
  for (size_t i = 2; i < kJsonDepthLimit; ++i) deep_ignored += "[";
  for (size_t i = 2; i < kJsonDepthLimit; ++i) deep_ignored += "]";
  deep_ignored += "}";
  const Case cases[] = {
      {"4 MiB of [", std::string(mib4, '['), false},
      {"4 MiB of {\"a\":", keys, false},
      {"as deep as allowed, in a field not read", deep_ignored, true},
      {"one level deeper", "[" + deep_ignored + "]", false},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(ReadDiscourseTopic(c.json, 0, &why).has_value(), c.read) << c.name << ": " << why;
    // What the topic reader refuses for its depth, the list reader must refuse too.
    if (!c.read) {
      EXPECT_FALSE(ReadDiscourseList(c.json, &why)) << c.name;
    }
  }

  // A title of 3 MB is kept as what the program can store; a stream of a
  // million posts as its count and the first ids above the mark.
  std::string title(3 << 20, 'x');
  title.replace(kTitleLimit - 1, 2, "ё");  // a two-byte character across the cut
  std::string big = R"({"title":")" + title + R"(","post_stream":{"posts":[)";
  // Five hundred posts are more than the reader keeps: the size compared with kPostsLimit below
  // shows the surplus is dropped while the answer as a whole is still read.
  for (int i = 0; i < 500; ++i) big += std::string(i ? "," : "") + R"({"id":1,"post_type":3})";
  big += R"(],"stream":[)";
  for (int i = 1; i <= 1'000'000; ++i) big += (i > 1 ? "," : "") + std::to_string(i);
  big += "]}}";
  std::string why;
  // With the mark at 10, the ids 11 to 1,000,000 are newer, 999,990 of them. `newer` holds just
  // the first kNewerLimit, while `newer_count` still tells how many there were.
  const std::optional<DiscourseTopic> t = ReadDiscourseTopic(big, 10, &why);
  ASSERT_TRUE(t) << why;
  EXPECT_EQ(t->title->size(), kTitleLimit - 1 + 2) << "cut before the character, not in it";
  EXPECT_EQ(t->stream_size, 1'000'000);
  EXPECT_EQ(t->newer.size(), kNewerLimit);
  EXPECT_EQ(t->newer_count, 1'000'000 - 10);
  EXPECT_EQ(t->posts.size(), kPostsLimit);
}

TEST(DiscourseJson, ReadsAPageOfTheTopicList) {
  const char page[] = R"({"users": [{"id": 1, "username": "a", "posts_count": 5}],
    "topic_list": {"can_create_topic": false, "more_topics_url": "/latest?page=1",
      "topics": [
        {"id": 7, "title": "Pinned", "posts_count": 2, "highest_post_number": 3,
         "last_posted_at": "2027-01-01T10:00:00.000Z", "bumped_at": "2027-01-01T10:00:00.000Z",
         "pinned": true, "category_id": 4, "tags": ["news", {"id": 3, "name": "faq"}]},
        {"id": 8, "posts_count": 5, "highest_post_number": 5,
         "last_posted_at": "2027-01-02T10:00:00.500Z", "bumped_at": "2027-01-02T10:00:01.000Z",
         "pinned": false, "posters": [{"user_id": 1}]},
        {"title": "no id: left out"}
      ]}})";
  std::string why;
  const std::optional<DiscourseList> list = ReadDiscourseList(page, &why);
  ASSERT_TRUE(list) << why;
  // Set because the page carries a more_topics_url, which is how a reader knows that another page
  // follows.
  EXPECT_TRUE(list->more);
  // The entry without an id is left out and the other two stay; an entry without a title, such as
  // topic 8, is still a topic.
  ASSERT_EQ(list->topics.size(), 2u);
  EXPECT_TRUE(list->topics[0].pinned);
  // A tag may be a plain string or an object with a name; both end up as the name.
  EXPECT_EQ(list->topics[0].tags, (std::vector<std::string>{"news", "faq"}));
  EXPECT_EQ(list->topics[0].category_id, 4);
  EXPECT_EQ(list->topics[1].id, 8);
  EXPECT_EQ(list->topics[1].bumped_at, ParseIsoTime("2027-01-02T10:00:01Z"));
  // Times are held in milliseconds: from 10:00:00.500 to 10:00:01.000 is 500. The fraction matters
  // where two times fall within one second.
  EXPECT_EQ(*list->topics[1].bumped_at - *list->topics[1].last_posted_at, 500);
  // A page whose one entry has a negative id is refused, not read as an empty list, which would
  // look like a forum where nothing changed.
  EXPECT_FALSE(ReadDiscourseList(R"({"topic_list":{"topics":[{"id":-1}]}})", &why));
}

TEST(DiscourseJson, TimesAsDiscourseWritesThem) {
  struct Case {
    const char* text;
    std::optional<int64_t> ms;
  };
  // Three rows spell one instant with different offsets: 12:14:17.364 at -05:00 and 18:14:17.364
  // at +0100 are both 17:14:17.364 UTC. A time without a zone is taken as UTC, and digits past the
  // milliseconds are cut, so .123456 gives 123. A day the calendar lacks, such as 29 February
  // 2023, an hour of 25, a bare date and trailing text all give no value rather than a near guess.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T00:00:01.5Z", 1500},
      {"1970-01-01T00:00:00.123456Z", 123},
      {"2013-02-05T12:14:17.364-05:00", 1360084457364},
      {"2013-02-05T17:14:17.364+00:00", 1360084457364},
      {"2013-02-05T18:14:17.364+0100", 1360084457364},
      {"2013-02-05T17:14:17", 1360084457000},
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2013-02-05T25:14:17Z", std::nullopt},
      {"2013-02-05", std::nullopt},
      {"2013-02-05T17:14:17.Z", std::nullopt},
      {"2013-02-05T17:14:17Zjunk", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseIsoTime(c.text), c.ms) << c.text;
}

TEST(TopicMemory, EachForumHasAFileOfItsOwn) {
  EXPECT_EQ(MemoryFileName("https://discourse-forum.example.org"),
            "discourse-discourse-forum.example.org.sqlite");
  EXPECT_EQ(MemoryFileName("https://Forum.Example.ORG"), MemoryFileName("http://forum.example.org"))
      << "one forum, whatever the scheme or the host's case";
  // Each of these is a forum of its own.
  const std::vector<std::string> forums = {
      "https://h",
      "https://h/a_b",
      "https://h/a/b",
      "https://h/A/b",
      "https://h:8080",
      "https://h/8080",
      "https://h_8080",
      "https://h/a-b",
      "https://h.example",
      "https://h/example",
      "https://h/a%2Fb",
      "https://[::1]:8080",
      "https://[::1]/8080",
      "https://h/" + std::string(300, 'x'),
      "https://h/" + std::string(300, 'x') + "y",
  };
  // Replacing the punctuation alone would not do: h:8080, h/8080 and h_8080 would all become
  // h_8080, and two forums would then share one record of counts.
  std::set<std::string> names;
  for (const std::string& forum : forums) {
    const std::string name = MemoryFileName(forum);
    // insert() reports false in `second` when the name is already in the set.
    EXPECT_TRUE(names.insert(name).second) << forum << " shares " << name;
    // 255 bytes is the usual limit for one file name, and two of the addresses above are longer
    // than that. They differ only in their last character, so cutting the name short would make
    // them one.
    EXPECT_LE(name.size(), 255u) << forum;
    EXPECT_EQ(name.find('/'), std::string::npos) << forum;
  }
  EXPECT_EQ(MemoryFileName("https://h:8080/forum").rfind("discourse-h_8080_forum_", 0), 0u)
      << "readable still";
}

// The bridge over the model forum, its memory in a folder of the test's.
class DiscourseBridge : public ::testing::Test {
 protected:
  using TimePoint = Bridge::TimePoint;

  // Called a second time, this is a restart: the old bridge is destroyed before the new one opens
  // the same state folder, and nothing but that folder carries over. `more` is added after the
  // standard arguments.
  void Start(std::vector<std::string> more = {}) {
    bridge_.reset();
    std::vector<std::string> args = {"--forum",         "https://forum.example.org",
                                     "--state-dir",     state_.path().string(),
                                     "--cache-seconds", "0"};
    args.insert(args.end(), more.begin(), more.end());
    std::string error;
    options_ = ParseBridgeOptions(args, &error).value();
    // The fetch hands the model forum the path alone, with the host cut off, and takes the
    // validator out of the request's headers. Waiting does not sleep: it moves `now` forward to
    // the time asked for, and std::max keeps the clock from running back.
    bridge_ = std::make_unique<Bridge>(
        options_,
        [this](const std::string& url, const FetchOptions& request) {
          // Returning nothing lets the request go on to the forum, so a test can also use this
          // hook just to do something while a request is under way.
          if (intercept) {
            if (std::optional<HttpReply> reply = intercept()) return *reply;
          }
          std::string condition;
          for (const std::string& h : request.headers) {
            // The 15 characters are the header's name, its colon and the space; what follows is
            // the ETag as the bridge sent it back.
            if (h.rfind("If-None-Match: ", 0) == 0) condition = h.substr(15);
          }
          const FakeDiscourse::Answer a =
              forum.Get(url.substr(std::string("https://forum.example.org").size()), condition);
          HttpReply reply{a.status, "application/json", a.body};
          reply.etag = a.etag;
          reply.date = a.date;
          return reply;
        },
        [this](const std::string& line) { log.push_back(line); },
        Bridge::Clock{[this] { return now; }, [this](TimePoint t) { now = std::max(now, t); }});
  }

  // The count the program reads; -1 for a failure.
  int Count(int32_t id) {
    const BridgeAnswer a = bridge_->Checker({{"post_id", std::to_string(id)}, {"how_many", ""}});
    // A gone topic is answered with 200 and an empty body, which std::stoi would throw on. It
    // gives -1 here just as a failure does, so a test that must tell the two apart looks at the
    // answer itself.
    return a.status == 200 && !a.body.empty() ? std::stoi(a.body) : -1;
  }
  int Status(int32_t id) {
    return bridge_->Checker({{"post_id", std::to_string(id)}, {"how_many", ""}}).status;
  }
  // One round of the program: each topic once, then its interval.
  std::vector<int> Round(const std::vector<int32_t>& ids) {
    std::vector<int> counts;
    counts.reserve(ids.size());
    for (const int32_t id : ids) counts.push_back(Count(id));
    // The bridge's clock and the forum's move together by a minute. They are separate clocks, and
    // a test that moved just one would set the bridge's intervals against forum times that stood
    // still.
    now += 60s;
    forum.Advance(60'000);
    return counts;
  }

  FakeDiscourse forum;
  // Asked before the forum at each request; an answer stands in for its.
  std::function<std::optional<HttpReply>()> intercept;
  // Declared before `bridge_`, so it is destroyed after it, and the folder is still there while
  // the bridge closes its memory.
  TempCurrentDir state_;
  // Kept from Start so that a test can build a bridge by hand over the same forum and the same
  // memory.
  BridgeOptions options_;
  std::unique_ptr<Bridge> bridge_;
  std::vector<std::string> log;
  TimePoint now = TimePoint() + 1h;
};

TEST_F(DiscourseBridge, TheCountGrowsByTheRepliesAVisitorSeesAndByNothingElse) {
  forum.AddTopic(7, "Topic", 3);
  Start();
  EXPECT_EQ(Round({7}), std::vector<int>{3});
  // Filled in by the first step and used by the second, so the steps depend on their order.
  int64_t reply = 0;
  struct Step {
    const char* name;
    std::function<void()> act;
    int count;
  };
  const Step steps[] = {
      {"a reply", [&] { reply = forum.Reply(7); }, 4},
      {"that reply deleted", [&] { forum.Delete(reply); }, 4},
      {"another reply, taking the deleted one's number", [&] { forum.Reply(7); }, 5},
      {"pinned", [&] { forum.Action(7, "pinned.enabled"); }, 5},
      {"closed", [&] { forum.Action(7, "closed.enabled"); }, 5},
      {"closed by its timer", [&] { forum.Action(7, "autoclosed.enabled"); }, 5},
      {"opened", [&] { forum.Action(7, "closed.disabled"); }, 5},
      {"an older forum's moderator post", [&] { forum.Action(7, "", 2); }, 5},
      {"a whisper", [&] { forum.Whisper(7); }, 5},
      {"two replies",
       [&] {
         forum.Reply(7);
         forum.Reply(7);
       },
       7},
  };
  // All steps act on one topic, and each count includes what came before. After the deletion the
  // forum shows three replies but the answer stays at 4; the next reply makes it 5, although the
  // forum then shows four. A count that went down would hide that reply from a program waiting for
  // a higher number.
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(Round({7}), std::vector<int>{s.count}) << s.name;
  }
}

TEST_F(DiscourseBridge, MemorySurvivesARestartBetweenADeletionAndTheNextReply) {
  forum.AddTopic(7, "Topic", 2);
  Start();
  Round({7});
  const int64_t reply = forum.Reply(7);
  EXPECT_EQ(Round({7}), std::vector<int>{3});
  forum.Delete(reply);
  EXPECT_EQ(Round({7}), std::vector<int>{3});
  Start();  // the bridge ends and starts again
  // The forum is back at three visible replies. A bridge that started without its memory would
  // answer 3, the number the program already has, and the new reply would pass unnoticed.
  forum.Reply(7);
  EXPECT_EQ(Round({7}), std::vector<int>{4}) << "above the program's 3: a notice";
}

TEST_F(DiscourseBridge, ManyNewPostsAreToldApartByTheirTypes) {
  forum.AddTopic(7, "Topic", 30);
  Start();
  Round({7});
  // Twenty-five new posts, an action among the first of them: more than the
  // answer near the newest post carries, so their types are asked by id.
  forum.Action(7, "closed.enabled");
  // The opening post and 30 replies hold numbers 1 to 31, the action takes 32 and these replies 33
  // to 56. The count must rise by 24, not by 25.
  for (int i = 0; i < 24; ++i) forum.Reply(7);
  const size_t before = forum.Requests();
  EXPECT_EQ(Round({7}), std::vector<int>{30 + 24});
  const std::vector<std::string> asked = forum.Log();
  // ASSERT, since the next lines index the two new entries of the log. The first request asks near
  // post 32, one past the newest read, and the second asks for posts by id; %5B%5D is an encoded
  // pair of brackets.
  ASSERT_EQ(asked.size(), before + 2);
  EXPECT_EQ(asked[before], "/t/7/32.json") << "near the post after the newest read";
  EXPECT_EQ(asked[before + 1].rfind("/t/7/posts.json?post_ids%5B%5D=", 0), 0u) << asked[before + 1];
}

TEST_F(DiscourseBridge, TwoBridgesOnOneMemoryNeverCountAReplyTwice) {
  forum.AddTopic(7, "Topic", 2);
  Start();
  // Moving the first bridge out leaves `bridge_` empty, so the next Start has nothing to destroy
  // and both bridges stay open on one state folder.
  std::unique_ptr<Bridge> other = std::move(bridge_);
  Start();
  EXPECT_EQ(Count(7), 2);
  forum.Reply(7);
  now += 60s;
  // While this bridge waits for the forum, the other one counts the reply.
  bool once = true;
  intercept = [&]() -> std::optional<HttpReply> {
    // std::exchange gives true the first time and false after that. The Count inside this hook
    // sends a request through the same hook, and without the flag it would call itself without
    // end.
    if (!std::exchange(once, false)) return std::nullopt;
    // Count works through `bridge_`, so the other bridge is put there for one call and then taken
    // out again. The swap exchanges pointers and not the objects, so the call already under way
    // goes on undisturbed.
    std::swap(other, bridge_);
    EXPECT_EQ(Count(7), 3);
    std::swap(other, bridge_);
    return std::nullopt;
  };
  EXPECT_EQ(Count(7), 3) << "not 4: the reply was counted by the other bridge";
  // The other bridge must agree a minute later as well: the shared record says 3, whichever of
  // them is asked.
  std::swap(other, bridge_);
  now += 60s;
  EXPECT_EQ(Count(7), 3);
}

TEST_F(DiscourseBridge, AMemoryThatCannotBeWrittenIsAFailureAndLosesNothing) {
  forum.AddTopic(7, "Topic", 2);
  Start();
  EXPECT_EQ(Count(7), 2);
  forum.Reply(7);
  now += 60s;
  // No file may grow: the disk is full.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it leaves
  // the write to fail with an error, which is the case to be tested.
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);
  rlimit none = old;
  // Only the soft limit is lowered. An unprivileged process may raise that again up to the hard
  // one, which the restoring call below relies on.
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
  // Kept in a variable and compared after the limit is lifted, so that the test's own output is
  // not written under it.
  const int status = Status(7);
  setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, previous);
  EXPECT_EQ(status, 503) << "not the count: the program keeps its own and asks again";
  now += 60s;
  // The failed round must not have marked the reply as seen: once writing works again, it is still
  // counted.
  EXPECT_EQ(Count(7), 3);
}

TEST_F(DiscourseBridge, ARoundAsksTheTopicListAndOnlyTheTopicsThatChanged) {
  std::vector<int32_t> watched;
  for (int32_t id = 1; id <= 1000; ++id) {
    // The reply counts run from 0 to 39; topic 42 has 42 % 40 = 2, which `first[41]` checks below.
    forum.AddTopic(id, "Topic " + std::to_string(id), static_cast<int>(id % 40));
    watched.push_back(id);
  }
  for (int32_t id = 1001; id <= 1100; ++id) forum.AddTopic(id, "Not watched", 1);
  Start();
  size_t before = forum.Requests();
  const std::vector<int> first = Round(watched);
  EXPECT_EQ(forum.Requests() - before, 1000u) << "nothing known: one request a topic";
  EXPECT_EQ(first[41], 2) << "topic 42";

  // Ten get a reply, one more a pin only, one loses its last reply, and
  // topics nobody watches get replies too.
  for (int32_t id = 100; id <= 1000; id += 100) forum.Reply(id);
  forum.Action(555, "pinned.enabled");
  forum.Reply(1050);
  forum.Reply(1051);
  before = forum.Requests();
  const std::vector<int> second = Round(watched);
  const size_t cost = forum.Requests() - before;
  EXPECT_LE(cost, 25u);
  // The least possible is one request for the list and one for each of the ten topics with a
  // reply, 11 in all. The upper bound leaves some room but stays far from the 1000 of the first
  // round.
  EXPECT_GE(cost, 11u) << "the list and each topic that got a reply";
  for (size_t i = 0; i < watched.size(); ++i) {
    const int32_t id = watched[i];
    EXPECT_EQ(second[i], first[i] + (id % 100 == 0 ? 1 : 0)) << id;
  }

  before = forum.Requests();
  Round(watched);
  EXPECT_EQ(forum.Requests() - before, 1u) << "nothing changed: the list alone";

  // A restart keeps what a round costs.
  Start();
  forum.Reply(333);
  before = forum.Requests();
  const std::vector<int> third = Round(watched);
  // One request for the list and one for topic 333. Had the restart lost the records, all thousand
  // topics would be read again.
  EXPECT_EQ(forum.Requests() - before, 2u);
  EXPECT_EQ(third[332], second[332] + 1);
}

TEST_F(DiscourseBridge, TopicsTheListCannotTellAboutAreReadEachRound) {
  forum.AddTopic(1, "Listed", 1);
  forum.AddTopic(2, "Unlisted", 1);
  forum.AddTopic(3, "In a category muted by default", 1, 99);
  // The last argument puts the topic in category 99, which is muted below and so keeps it out of
  // the list.
  forum.AddTopic(4, "Listed, and quiet", 1);
  forum.Unlist(2);
  forum.MuteCategory(99);
  // Thirty-one busy topics push the watched ones off the first page.
  for (int32_t id = 10; id < 41; ++id) forum.AddTopic(id, "Busy", 1);
  Start();
  const std::vector<int32_t> watched = {1, 2, 3, 4};
  Round(watched);
  Round(watched);  // the list is read from now on
  forum.Reply(2);
  forum.Reply(3);
  size_t before = forum.Requests();
  // Topics 2 and 3 are read on their own and rise to 2; topics 1 and 4 had no activity and cost
  // nothing beyond the list.
  EXPECT_EQ(Round(watched), (std::vector<int>{1, 2, 2, 1}));
  EXPECT_EQ(forum.Requests() - before, 1u + 2u) << "no list shows topics 2 and 3: each is read";

  // More bumps since the last round than the pages read can hold: the
  // topics beyond them are read.
  for (int32_t id = 100; id < 400; ++id) forum.AddTopic(id, "Busy", 1);
  forum.Reply(1);
  before = forum.Requests();
  EXPECT_EQ(Round(watched), (std::vector<int>{2, 2, 2, 1}));
  // Eight pages of the list are read without getting back to where the last round ended. Topic 4
  // did not change, but the list can no longer show that, so all four topics are read.
  EXPECT_EQ(forum.Requests() - before, 8u + 4u);
}

TEST_F(DiscourseBridge, GoneTopicsAreAnsweredGoneAndLeaveTheDailyCheckToOthers) {
  for (int32_t id = 1; id <= 3; ++id) forum.AddTopic(id, "Topic", 2);
  Start();
  const std::vector<int32_t> watched = {1, 2, 3};
  Round(watched);
  EXPECT_EQ(Round(watched), (std::vector<int>{2, 2, 2}));  // from the list on
  forum.Remove(1);
  forum.Remove(2);
  {
    // Each record last read long ago: one a round is due to be checked again.
    TopicMemory memory(state_.path().string() + "/" + MemoryFileName("https://forum.example.org"));
    // A read_at of 0 makes each record overdue at once, so the gone topics and the live one
    // compete for the same check. The block around this closes the second handle on the memory
    // before the bridge is asked again.
    for (TopicRecord r : memory.All()) {
      r.read_at = 0;
      memory.Put(r);
    }
  }
  // A gone topic is a successful answer with nothing in it, unlike a failure, which has another
  // status. Count would give -1 for both.
  auto gone = [this](int32_t id) {
    const BridgeAnswer a = bridge_->Checker({{"post_id", std::to_string(id)}, {"how_many", ""}});
    return a.status == 200 && a.body.empty();
  };
  // One overdue topic is checked in a round. Were a gone topic to stay due after it was found,
  // topics 1 and 2 would use up the check of every round and topic 3 would never get its turn.
  for (int round = 0; round < 3; ++round) {
    const size_t before = forum.Requests();
    const bool first = gone(1);
    const bool second = gone(2);
    EXPECT_EQ(Count(3), 2) << round;
    const std::vector<std::string> asked = forum.Log();
    // The log holds the requests of the whole test; starting from `before` keeps a read of topic 3
    // in an earlier round from counting for this one.
    const bool read3 =
        std::any_of(asked.begin() + static_cast<ptrdiff_t>(before), asked.end(),
                    [](const std::string& target) { return target.rfind("/t/3/", 0) == 0; });
    now += 60s;
    forum.Advance(60'000);
    EXPECT_TRUE(first) << round;
    // One check a round: the second gone topic is found in the next round,
    // and the live one is read in the round after that.
    EXPECT_TRUE(second || round == 0) << round;
    EXPECT_TRUE(read3 || round < 2) << "the live topic is checked once the gone ones are known";
  }
}

TEST_F(DiscourseBridge, AnUnchangedAnswerIsAskedForConditionally) {
  forum.AddTopic(7, "Topic", 2);
  forum.SendEtags(true);
  Start();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Round({7}), std::vector<int>{2});
  EXPECT_EQ(forum.NotModified(), 1u) << "the third asks the second's address again";
  forum.Reply(7);
  // The reply changes the forum's answer, so the kept validator no longer fits, and the new answer
  // comes whole and is counted.
  EXPECT_EQ(Round({7}), std::vector<int>{3});

  // A validator that could not be sent back whole is not sent at all.
  std::vector<std::string> sent;
  intercept = [&]() -> std::optional<HttpReply> {
    // The body is a genuine answer, so the round succeeds and the validator is offered for
    // keeping. Sent back as it stands, its line break would start a second header in the next
    // request.
    HttpReply reply{200, "application/json", forum.Get("/t/7/4.json").body};
    reply.etag = "W/\"1\"\r\nX-Injected: 1";
    return reply;
  };
  Round({7});
  intercept = nullptr;
  bridge_.reset();
  // Built by hand and not by Start, because this fetch records each header the bridge sends. It
  // uses the same options, and so the same memory in which the validator could have been kept.
  bridge_ = std::make_unique<Bridge>(
      options_,
      [&](const std::string& url, const FetchOptions& request) {
        sent.insert(sent.end(), request.headers.begin(), request.headers.end());
        const FakeDiscourse::Answer a =
            forum.Get(url.substr(std::string("https://forum.example.org").size()));
        return HttpReply{a.status, "application/json", a.body};
      },
      nullptr,
      Bridge::Clock{[this] { return now; }, [this](TimePoint t) { now = std::max(now, t); }});
  EXPECT_EQ(Count(7), 3);
  // The message is evaluated just when the check fails, and then `sent` has a first element to
  // show.
  EXPECT_TRUE(sent.empty()) << sent.front();
}

TEST(Upstream, RedirectsWithinTheForumsSiteOnly) {
  struct Case {
    const char* forum;
    const char* target;
    bool same;
  };
  // The path plays no part, the host is compared without regard to case, and a left-out port
  // equals the scheme's own, so :443 matches plain https. A move from http to https is allowed and
  // the way back is not. Whatever stands before an @ is user information, so the host in that row
  // is the one after it.
  const Case cases[] = {
      {"https://forum.example.org", "https://forum.example.org/t/1.json", true},
      {"https://forum.example.org/sub", "https://FORUM.example.org:443/other", true},
      {"http://forum.example.org", "https://forum.example.org/t/1.json", true},
      {"http://forum.example.org:8080", "https://forum.example.org:8080/t/1.json", true},
      {"https://forum.example.org", "http://forum.example.org/t/1.json", false},
      {"https://forum.example.org", "https://forum.example.org:8443/t/1.json", false},
      {"https://forum.example.org", "https://cdn.example.org/t/1.json", false},
      {"https://forum.example.org", "https://forum.example.org.evil.test/", false},
      {"https://forum.example.org", "https://forum.example.org@evil.test/", false},
      {"https://forum.example.org", "ftp://forum.example.org/", false},
      {"http://[::1]:8080", "http://[::1]:8080/t/1.json", true},
  };
  for (const Case& c : cases) EXPECT_EQ(SameSite(c.forum, c.target), c.same) << c.target;

  std::vector<std::string> asked;
  std::vector<std::string> lines;
  std::map<std::string, std::string> moves = {
      {"http://f.test/a", "https://f.test/b"},
      {"https://f.test/b", "https://f.test/c"},
      {"https://f.test/c", "https://elsewhere.test/d"},
  };
  Upstream up(
      "http://f.test", 5,
      [&](const std::string& url, const FetchOptions&) {
        asked.push_back(url);
        HttpReply reply{200, "application/json", "{}"};
        // An address without an entry here gets 200. The map is captured by reference, so giving
        // it new entries further down changes what this same fetch answers.
        if (moves.count(url)) {
          reply.status = 301;
          reply.redirect_to = moves[url];
        }
        return reply;
      },
      [&](const std::string& line) { lines.push_back(line); },
      {[] { return std::chrono::steady_clock::time_point(); }, [](auto) {}});
  EXPECT_EQ(up.Get("http://f.test/b2").status, 200);
  // The first two moves stay on the forum's site and are followed. The third leads elsewhere, so
  // the caller receives that 301 itself and the foreign address does not appear among those asked.
  EXPECT_EQ(up.Get("http://f.test/a").status, 301);
  EXPECT_EQ(asked, (std::vector<std::string>{"http://f.test/b2", "http://f.test/a",
                                             "https://f.test/b", "https://f.test/c"}));
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("another site, not followed: https://elsewhere.test/d"),
            std::string::npos)
      << lines.back();
  // A loop stops after five.
  moves = {{"http://f.test/x", "http://f.test/y"}, {"http://f.test/y", "http://f.test/x"}};
  asked.clear();
  EXPECT_EQ(up.Get("http://f.test/x").status, 301);
  // The five requests are x, y, x, y, x, and the last 301 is what the caller gets.
  EXPECT_EQ(asked.size(), 5u);
}

TEST(Upstream, RetryAfterInSecondsOrAsADate) {
  const int64_t now = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  struct Case {
    const char* value;
    std::optional<int64_t> seconds;
  };
  // The header may hold seconds or a date in any of three HTTP forms; 08:50:37 is 60 seconds after
  // `now`. A date already past means no wait, a number too large to hold becomes an hour, and a
  // negative number or a word gives no value, so a caller can tell it from a wait of 0.
  const Case cases[] = {
      {"7", 7},
      {"0", 0},
      {"Sun, 06 Nov 1994 08:50:37 GMT", 60},
      {"Sunday, 06-Nov-94 08:50:37 GMT", 60},
      {"Sun Nov  6 08:50:37 1994", 60},
      {"Sun, 06 Nov 1994 08:40:37 GMT", 0},
      {"99999999999999999999999", 3600},
      {"-5", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(RetryAfterSeconds(c.value, now), c.seconds) << c.value;
}

TEST_F(DiscourseBridge, ARequestToWaitHoldsEveryRequestUntilItEnds) {
  forum.AddTopic(1, "One", 1);
  forum.AddTopic(2, "Two", 1);
  Start();
  int asked = 0;
  intercept = [&]() -> std::optional<HttpReply> {
    // The first request alone is told to wait; later ones would reach the forum and succeed, so a
    // 503 below can come only from the bridge holding back.
    if (++asked > 1) return std::nullopt;
    HttpReply reply{429, "application/json", R"({"errors":["slow down"]})"};
    reply.retry_after = "7";
    return reply;
  };
  EXPECT_EQ(Status(1), 503);
  const TimePoint start = now;
  // The loop asks at 0, 0.5 and so on up to 6.5 seconds, and about the other topic, since the wait
  // applies to the forum as a whole. It leaves `now` at exactly 7 seconds, the first moment when a
  // request may go out again.
  for (; now < start + 7s; now += 500ms) EXPECT_EQ(Status(2), 503);
  EXPECT_EQ(asked, 1) << "nothing sent while the wait holds";
  EXPECT_EQ(Count(2), 1);
  EXPECT_EQ(asked, 2);
}

}  // namespace
