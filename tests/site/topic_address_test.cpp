// SPDX-License-Identifier: GPL-3.0-or-later
#include "site/topic_address.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Form = AddressForm;

// Runs ReadTopicAddress over a table of texts and checks which topic number, address form and
// forum address come out of each. A row holds the text, the name of the program's own topic
// variable and the three expected values. One loop walks the table: a row with topic 0 must give
// an empty result, while any other row must give a value whose three fields match. The rows share
// no state, so a new address needs only a new row.
struct AddressCase {
  const char* text;
  int32_t topic;  // 0: no topic
  Form form;
  const char* forum;
  // Rows that stop after the forum get "t". The others show that kProgram goes by this name:
  // viewtopic.php?p=123 gives topic 123 under "p", and under an empty name even t=777 is not
  // found.
  const char* topic_var = "t";
};

// A known engine page wins over the program's variable: viewtopic.php?t=10 must be kViewtopic and
// showthread.php?t=555 kVbulletin, although "t" is the program's name too. Under threads/ a number
// after the last dot decides before a leading one, so 2024-season-thread.5678 is topic 5678, while
// 555-Kak-eto, with no dot, is 555.
TEST(TopicAddress, EachEnginesAddressGivesItsTopicAndForum) {
  // A topic number must be above 0 and fit int32_t: t=0 and t=2147483648, one more than the
  // largest, both give no topic.
  const AddressCase cases[] = {
      // The program's own address, whole or as its query only.
      {"http://127.0.0.1:8931/page?act=ST&t=777&f=5&st=12&s=abc", 777, Form::kProgram,
       "http://127.0.0.1:8931/page"},
      {"t=777&st=12", 777, Form::kProgram, ""},
      {"https://f.example.org/index.php?act=ST&tema=12&st=3", 12, Form::kProgram,
       "https://f.example.org/index.php", "tema"},
      {"http://127.0.0.1:8931/page?act=ST&t=777", 0, Form::kProgram, "", ""},
      // Discourse: slug, number, then maybe the post; its "topic" slug too.
      {"https://forum.example.org/t/some-title/4368/4", 4368, Form::kDiscourse,
       "https://forum.example.org"},
      {"https://forum.example.org/t/some-title/4368", 4368, Form::kDiscourse,
       "https://forum.example.org"},
      {"https://forum.example.org/t/4368/4", 4368, Form::kDiscourse, "https://forum.example.org"},
      {"https://forum.example.org/t/4368", 4368, Form::kDiscourse, "https://forum.example.org"},
      {"https://example.org/forum/t/topic/99/1?u=someone#post_1", 99, Form::kDiscourse,
       "https://example.org/forum"},
      {"forum.example.org/t/%D1%82%D0%B5%D0%BC%D0%B0/7", 7, Form::kDiscourse, "forum.example.org"},
      // phpBB and TorrentPier; a post's address names no topic.
      {"https://forum.example.org/phpBB3/viewtopic.php?f=2&t=10&start=20", 10, Form::kViewtopic,
       "https://forum.example.org/phpBB3"},
      {"https://rutracker.example/forum/viewtopic.php?t=6123456", 6123456, Form::kViewtopic,
       "https://rutracker.example/forum"},
      {"https://forum.example.org/viewtopic.php?p=123#p123", 0, Form::kViewtopic, ""},
      {"https://forum.example.org/viewtopic.php?p=123", 123, Form::kProgram,
       "https://forum.example.org/viewtopic.php", "p"},
      // IPB: showtopic, and the friendly addresses of 3.x and 4.x.
      {"https://ipb.example.org/index.php?showtopic=321&view=getnewpost", 321, Form::kShowtopic,
       "https://ipb.example.org"},
      {"https://ipb.example.org/topic/321-kak-eto/?do=findComment&comment=5", 321, Form::kIpbTopic,
       "https://ipb.example.org"},
      {"https://ipb.example.org/index.php?/topic/321-kak-eto/page/2/", 321, Form::kIpbTopic,
       "https://ipb.example.org"},
      // XenForo: a slug with dots, none at all, or in the query.
      {"https://xf.example.org/threads/v-2.0-vyshla.5678/page-3", 5678, Form::kXenforo,
       "https://xf.example.org"},
      {"https://xf.example.org/community/threads/5678/", 5678, Form::kXenforo,
       "https://xf.example.org/community"},
      {"https://xf.example.org/index.php?threads/tema.5678/", 5678, Form::kXenforo,
       "https://xf.example.org"},
      {"https://xf.example.org/posts/987/", 0, Form::kXenforo, ""},
      // A title that starts with a number is still XenForo's, not vBulletin's.
      {"https://xf.example.org/threads/2024-season-thread.5678/", 5678, Form::kXenforo,
       "https://xf.example.org"},
      {"https://xf.example.org/threads/10-best-tips.99/page-2", 99, Form::kXenforo,
       "https://xf.example.org"},
      // SMF: the first message after the dot, and its query-less addresses.
      {"https://smf.example.org/index.php?topic=42.15", 42, Form::kSmf, "https://smf.example.org"},
      {"https://smf.example.org/index.php?topic=42.msg300;topicseen#msg300", 42, Form::kSmf,
       "https://smf.example.org"},
      {"https://smf.example.org/forum/index.php/topic,42.0.html", 42, Form::kSmf,
       "https://smf.example.org/forum"},
      // vBulletin: t=, its slugs, and a post.
      {"https://vb.example.org/showthread.php?t=555&page=2", 555, Form::kVbulletin,
       "https://vb.example.org"},
      {"https://vb.example.org/forum/showthread.php?555-Kak-eto", 555, Form::kVbulletin,
       "https://vb.example.org/forum"},
      {"https://vb.example.org/threads/555-Kak-eto", 555, Form::kVbulletin,
       "https://vb.example.org"},
      {"https://vb.example.org/showthread.php?p=9999#post9999", 0, Form::kVbulletin, ""},
      // MyBB: tid=, its static pages, and a post.
      {"https://mybb.example.org/showthread.php?tid=77&pid=5#pid5", 77, Form::kMybb,
       "https://mybb.example.org"},
      {"https://mybb.example.org/thread-77.html", 77, Form::kMybb, "https://mybb.example.org"},
      {"https://mybb.example.org/thread-77-page-2.html", 77, Form::kMybb,
       "https://mybb.example.org"},
      {"https://mybb.example.org/showthread.php?pid=5", 0, Form::kMybb, ""},
      // Blanks around are a copy's; anything else is not one address.
      {"  https://forum.example.org/t/x/12\n", 12, Form::kDiscourse, "https://forum.example.org"},
      {"see https://forum.example.org/t/x/12", 0, Form::kProgram, ""},
      {"https://forum.example.org/t/x/12 https://forum.example.org/t/x/13", 0, Form::kProgram, ""},
      {"https://forum.example.org/t/some-title", 0, Form::kProgram, ""},
      {"https://forum.example.org/viewtopic.php?t=0", 0, Form::kProgram, ""},
      {"https://forum.example.org/viewtopic.php?t=2147483648", 0, Form::kProgram, ""},
      {"https://forum.example.org/viewtopic.php?t=12abc", 0, Form::kProgram, ""},
      {"https://forum.example.org/", 0, Form::kProgram, ""},
      {"777", 0, Form::kProgram, ""},
      {"№ 12", 0, Form::kProgram, ""},
      {"", 0, Form::kProgram, ""},
  };
  for (const AddressCase& c : cases) {
    const std::optional<TopicAddress> read = ReadTopicAddress(c.text, c.topic_var);
    // Form and forum are not compared for these rows; they only tell the reader which kind of
    // address is meant. A failure here is reported and the loop goes on.
    if (c.topic == 0) {
      EXPECT_FALSE(read) << c.text << " => " << (read ? read->topic : 0);
      continue;
    }
    // ASSERT, not EXPECT, because the checks below dereference the result; a failure ends the test
    // and leaves the later rows unchecked.
    ASSERT_TRUE(read) << c.text;
    EXPECT_EQ(read->topic, c.topic) << c.text;
    // The right number alone would not show which rule matched, as several forms can carry the
    // same t=.
    EXPECT_EQ(read->form, c.form) << c.text;
    EXPECT_EQ(read->forum, c.forum) << c.text;
  }
}

}  // namespace
