// SPDX-License-Identifier: GPL-3.0-or-later
#include "site/topic_url.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/text.h"
#include "support/settings.h"

namespace {

// Checks the address that TopicUrl builds from a post and the settings, down to the exact bytes.
// The table test starts each row from the default settings and one fixed post, lets the row change
// some fields, then compares the result with the forum address plus the row's query. Two more
// tests cover the forum address itself and fields filled to their last byte.
struct TopicCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*change)(SSetupInfo& setup, SPostInfo& post);
  std::string query;  // what follows forum_url
};

}  // namespace

TEST(TopicUrl, BuildsTheAddressPartByPart) {
  const TopicCase cases[] = {
      {"defaults", [](SSetupInfo&, SPostInfo&) {}, "?act=ST&t=777&f=5&st=12&s=abc"},
      {"no extra variables", [](SSetupInfo& s, SPostInfo&) { SetField(s.extra_vars, ""); },
       "?&t=777&f=5&st=12&s=abc"},
      {"no forum variable", [](SSetupInfo& s, SPostInfo&) { SetField(s.forum_var, ""); },
       "?act=ST&t=777&st=12&s=abc"},
      {"no start variable", [](SSetupInfo& s, SPostInfo&) { SetField(s.start_var, ""); },
       "?act=ST&t=777&f=5&s=abc"},
      {"no session variable", [](SSetupInfo& s, SPostInfo&) { SetField(s.session_var, ""); },
       "?act=ST&t=777&f=5&st=12"},
      {"only the topic part",
       [](SSetupInfo& s, SPostInfo&) {
         // An empty name drops the forum, start and session parts whole, but the "&" before the
         // topic stays even with nothing ahead of it, hence "?&t=777".
         SetField(s.extra_vars, "");
         SetField(s.forum_var, "");
         SetField(s.start_var, "");
         SetField(s.session_var, "");
       },
       "?&t=777"},
      {"empty topic variable", [](SSetupInfo& s, SPostInfo&) { SetField(s.topic_var, ""); },
       "?act=ST&=777&f=5&st=12&s=abc"},
      {"empty session", [](SSetupInfo&, SPostInfo& p) { SetField(p.session, ""); },
       "?act=ST&t=777&f=5&st=12&s="},
      {"no replies", [](SSetupInfo&, SPostInfo& p) { p.replies = 0; },
       "?act=ST&t=777&f=5&st=0&s=abc"},
      {"negative numbers read unsigned",
       [](SSetupInfo&, SPostInfo& p) {
         // Each number is printed as its 32-bit pattern read unsigned: -1 gives 4294967295,
         // INT32_MIN gives 2147483648 and -5 gives 4294967291.
         p.replies = -1;
         p.post_id = INT32_MIN;
         p.forum_id = -5;
       },
       "?act=ST&t=2147483648&f=4294967291&st=4294967295&s=abc"},
      {"largest post number", [](SSetupInfo&, SPostInfo& p) { p.post_id = INT32_MAX; },
       "?act=ST&t=2147483647&f=5&st=12&s=abc"},
      {"session is not escaped", [](SSetupInfo&, SPostInfo& p) { SetField(p.session, "a b&c=d%"); },
       "?act=ST&t=777&f=5&st=12&s=a b&c=d%"},
      {"cp1251 bytes go in unchanged",
       [](SSetupInfo& s, SPostInfo& p) {
         SetField(s.extra_vars, "act=\xCF\xEE\xE8\xF1\xEA");
         SetField(p.session, "\xF1\xE5\xF1\xF1\xE8\xFF\x98");
       },
       "?act=\xCF\xEE\xE8\xF1\xEA&t=777&f=5&st=12&s=\xF1\xE5\xF1\xF1\xE8\xFF\x98"},
      // The order is fixed, whatever the names are.
      {"renamed variables",
       [](SSetupInfo& s, SPostInfo&) {
         SetField(s.extra_vars, "a=1&b=2");
         SetField(s.topic_var, "showtopic");
         SetField(s.forum_var, "z");
         SetField(s.start_var, "from");
         SetField(s.session_var, "sid");
       },
       "?a=1&b=2&showtopic=777&z=5&from=12&sid=abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SSetupInfo setup = DefaultSetup();
    SPostInfo post;
    post.post_id = 777;
    post.forum_id = 5;
    post.replies = 12;
    SetField(post.session, "abc");
    // Runs after the fixed values are set, so a row can override any of them; setup and post are
    // new for each row, so no change reaches the next one.
    c.change(setup, post);
    // The forum address is read back from the same setup, so the rows hold whatever the default
    // address is.
    EXPECT_EQ(TopicUrl(post, setup), FieldText(setup.forum_url) + c.query);
  }
}

TEST(TopicUrl, DefaultForumAddressComesFirst) {
  SSetupInfo setup = DefaultSetup();
  SPostInfo post;
  post.post_id = 777;
  post.forum_id = 5;
  post.replies = 12;
  SetField(post.session, "abc");
  EXPECT_EQ(TopicUrl(post, setup),
            "http://forum.example.org/forums/index.php?act=ST&t=777&f=5&st=12&s=abc");
  // With no forum address the result is the query alone, still starting with "?".
  SetField(setup.forum_url, "");
  EXPECT_EQ(TopicUrl(post, setup), "?act=ST&t=777&f=5&st=12&s=abc");
}

TEST(TopicUrl, ReadsFullLengthFieldsWithoutTerminator) {
  // Fields read from a file may fill their whole size with no terminating zero.
  SSetupInfo setup = DefaultSetup();
  // Fills the array to its last byte, so only its size can end the read.
  std::memset(setup.session_var, 'v', sizeof setup.session_var);
  SPostInfo post;
  std::memset(post.session, 'x', sizeof post.session);
  const std::string url = TopicUrl(post, setup);
  // Exactly 100 bytes must stand between "&" and "=": a name cut short or read too far would not
  // match.
  EXPECT_NE(url.find("&" + std::string(100, 'v') + "=" + std::string(255, 'x')), std::string::npos);
  // 256 is the "=" and the 255 bytes of the session; anything read past the field would shift this
  // tail.
  EXPECT_EQ(url.substr(url.size() - 256), "=" + std::string(255, 'x'));
}
