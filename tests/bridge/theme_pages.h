// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Topic pages as each engine's default theme prints them, written from the
// engines' own templates (phpBB's prosilver 3.0 and 3.3, TorrentPier's
// default, SMF 2.1's Curve2, MyBB 1.8's default, vBulletin 4 and 3.8,
// Invision Community 4, XenForo 2 and 1), in Russian or English, in UTF-8 or
// windows-1251. Only the markup around what the bridge reads is kept, with
// the look-alikes that mislead a hand-written rule (a poster's own count of
// posts, post numbers, "next page" links, a session id in every link).

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/cp1251.h"

namespace theme {

// What one test asks for. A caller sets the topic's own fields, Build fills in the two forum
// fields, and then each Theme function gets the whole struct, so a new trait of a page can be
// added here without changing their signatures.
struct Topic {
  int32_t id = 5;
  // It must stay raw text. The themes pass it through HtmlEscape themselves wherever they print
  // it, so a title escaped beforehand would come out escaped twice.
  std::string title;  // UTF-8, as a reader sees it
  // With 0 here Build makes no pages at all and leaves both bodies and newest empty.
  int posts = 1;      // the opening post included
  // Must be above zero, since Build divides by it to count the pages.
  int per_page = 10;
  bool russian = true;
  // Build converts the bytes and the content type for any engine, but only Torrentpier, Smf and
  // Vbulletin print a charset in the markup that follows this flag. The other themes name UTF-8 in
  // their head whatever is set here.
  bool cp1251 = false;  // the page's bytes in windows-1251
  // Read by Phpbb, Vbulletin and Xenforo; the other themes print one form and ignore it. Use only
  // 0 and 1, because some branches test for 0 and others for 1.
  int variant = 0;      // an engine's older theme: 1
  std::string forum;    // set by Build: the forum's address, and its path
  std::string forum_path;
};

// One engine's pages of a topic: each page's body, where the bridge asks
// for it, and what it must make of them.
struct Pages {
  // One value for the whole topic, chosen by Build from the same flag that decides whether the
  // bodies are converted.
  std::string content_type;
  // The keys are full addresses, forum included, and a lookup has to match them to the letter. A
  // link as printed may differ from its key by a session id, an escaped ampersand or a fragment,
  // so those have to be dealt with before the lookup.
  std::map<std::string, std::string> bodies;  // by the address asked
  // It may end in a fragment that names the post. That fragment is not part of any key in bodies.
  std::string newest;                         // the newest reply's address
};

// The 64-bit parameter lets post ids, offsets and plain int counters all go through one function.
// It also returns a std::string, which is what allows the string literals next to it to be joined
// with a plus.
inline std::string N(int64_t n) {
  return std::to_string(n);
}

// What one engine prints: the page around the posts, one post, and the
// links to the other pages.
struct Theme {
  // Used for page 1 only; later pages get their address from asked, which may have quite another
  // shape.
  std::string page_url;  // below the forum, {id}
  // Decides what Build passes as value to link and asked. With 10 posts a page, page 3 is 20 when
  // this is true and 3 when it is false.
  bool offset_paging;
  // The page's HTML; {POSTS} and {PAGES} stand for the posts and the links.
  std::function<std::string(const Topic&, int page, int pages)> page;
  // The number counts from 0 at the opening post and runs on across pages, so each theme decides
  // whether to print it as it is or plus one. The post id is separate, and is 1001 for number 0.
  std::function<std::string(const Topic&, int64_t post, int number)> post;
  // A link to page `page`; `value` is its offset or number.
  std::function<std::string(const Topic&, int page, int64_t value, const std::string& label)> link;
  // It gets no Topic, so one form has to serve both variants of an engine.
  std::function<std::string(int page)> current;
  // Where the bridge asks for page `page` (>1), below the forum.
  std::function<std::string(const Topic&, int page, int64_t value)> asked;
  // Build appends it to the last page's address, with the newest post's id in place of the marker.
  std::string anchor;  // the newest post's place, {post}
};

// Replaces every occurrence. The search resumes after the inserted text, so a replacement that
// contains the marker itself is not expanded again and cannot loop. The marker must not be empty:
// an empty one matches at every position and the loop would not end.
inline std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A made-up session id. Being a constant at namespace scope, it can be used inside the themes'
// lambdas without a capture.
const char kSid[] = "0123456789abcdef0123456789abcdef";

// Picks the Russian plural by the last digit, except that 11 to 14 take the last form. So 1 and 21
// give the first word, 2 and 24 the second, and 5, 11, 12 and 111 the third. The checks on the
// last two digits are what keep 11 and 12 from going with 1 and 2.
inline std::string RussianPosts(int n) {
  const int ten = n % 10, hundred = n % 100;
  const char* word = (ten == 1 && hundred != 11) ? "сообщение"
                     : (ten >= 2 && ten <= 4 && (hundred < 12 || hundred > 14)) ? "сообщения"
                                                                                : "сообщений";
  return N(n) + " " + word;
}

// phpBB prints the topic's total of posts and "page x of y" on every page, so the first page alone
// tells the number of replies. None of the lambdas here or in the other themes captures anything,
// which is why the Theme can be returned by value.
inline Theme Phpbb() {
  Theme t;
  t.page_url = "/viewtopic.php?t={id}";
  t.offset_paging = true;
  t.page = [](const Topic& topic, int page, int pages) {
    const bool ru = topic.russian;
    const std::string title = HtmlEscape(topic.title);
    // English needs only the singular for exactly one post; the Russian form is left to
    // RussianPosts. For 25 posts the page says "25 posts" or "25 сообщений".
    const std::string total =
        ru ? RussianPosts(topic.posts) : N(topic.posts) + (topic.posts == 1 ? " post" : " posts");
    const std::string of =
        ru ? "Страница <strong>" + N(page) + "</strong> из <strong>" + N(pages) + "</strong>"
           : "Page <strong>" + N(page) + "</strong> of <strong>" + N(pages) + "</strong>";
    std::string html = "<!DOCTYPE html>\n<html dir=\"ltr\" lang=\"" +
                       std::string(ru ? "ru" : "en-gb") +
                       "\">\n<head>\n<meta charset=\"utf-8\" />\n<title>" + title +
                       (ru ? " - Форум" : " - Forum") + "</title>\n</head>\n<body id=\"phpbb\">\n";
    // Both variants put the same total and page count in a "pagination" block, but the tags around
    // them differ, so a rule has to hold for either.
    if (topic.variant == 0) {  // 3.3
      html += "<h2 class=\"topic-title\"><a href=\"./viewtopic.php?t=" + N(topic.id) +
              "&amp;sid=" + kSid + "\">" + title + "</a></h2>\n";
      html += "<div class=\"action-bar bar-top\">\n\t<a href=\"./posting.php?mode=reply&amp;t=" +
              N(topic.id) + "\" class=\"button\"><span>" + (ru ? "Ответить" : "Post Reply") +
              "</span></a>\n\t<div class=\"pagination\">\n\t\t" + total + "\n\t\t";
      // A topic of one page has no list and so no {PAGES} marker. Build still makes the text for
      // the links, and Replace then finds nowhere to put it. The "page 1 of 1" text is printed all
      // the same.
      html += pages > 1 ? "<ul>\n<li class=\"dropdown-container page-jump\"><a class=\"button "
                          "dropdown-trigger\" href=\"#\" role=\"button\"><span>" +
                              of + "</span></a></li>\n{PAGES}</ul>"
                        : "&bull; " + of;
      html += "\n\t</div>\n</div>\n";
    } else {  // 3.0
      // Here the address carries a forum number as well, which the link and asked functions below
      // must repeat for this variant, though the first page is asked for without it.
      html += "<h2><a href=\"./viewtopic.php?f=2&amp;t=" + N(topic.id) + "&amp;sid=" + kSid +
              "\">" + title +
              "</a></h2>\n<div class=\"topic-actions\">\n\t<div class=\"pagination\">\n\t\t" +
              total + "\n\t\t &bull; <a href=\"#\" onclick=\"jumpto(); return false;\">" + of +
              "</a>" + (pages > 1 ? " &bull; <span>{PAGES}</span>" : "") + "\n\t</div>\n</div>\n";
    }
    return html + "{POSTS}\n</body>\n</html>\n";
  };
  t.post = [](const Topic& topic, int64_t post, int number) {
    const bool ru = topic.russian;
    // Holds several traps for a reader of the page: the title again after "Re:", and the poster's
    // own count, 1200 for the opening post and one more for each post after it, under nearly the
    // same word as the topic's total. The row class alternates between bg1 and bg2.
    return "<div id=\"p" + N(post) + "\" class=\"post has-profile bg" + N(number % 2 + 1) +
           "\">\n<div class=\"inner\">\n<dl class=\"postprofile\" id=\"profile" + N(post) +
           "\">\n<dt><a href=\"./memberlist.php?mode=viewprofile&amp;u=2\" "
           "class=\"username\">Автор</a></dt>\n"
           "<dd class=\"profile-posts\"><strong>" +
           (ru ? "Сообщения:" : "Posts:") +
           "</strong> <a href=\"./search.php?author_id=2&amp;sr=posts\">" + N(1200 + number) +
           "</a></dd>\n</dl>\n<div class=\"postbody\"><div id=\"post_content" + N(post) +
           "\">\n<h3><a href=\"./viewtopic.php?p=" + N(post) + "#p" + N(post) +
           "\">Re: " + HtmlEscape(topic.title) + "</a></h3>\n<div class=\"content\">" +
           (ru ? "Текст " : "Text ") + N(number) +
           "</div>\n</div></div>\n</div>\n</div>\n<hr class=\"divider\" />\n";
  };
  t.link = [](const Topic& topic, int, int64_t value, const std::string& label) {
    // The first literal is wrapped in std::string because two plain character pointers cannot be
    // added. Ampersands are written as entities here, as they stand inside an HTML attribute.
    const std::string href = std::string("./viewtopic.php?") +
                             (topic.variant == 1 ? "f=2&amp;" : "") + "t=" + N(topic.id) +
                             "&amp;sid=" + kSid + "&amp;start=" + N(value);
    return topic.variant == 1
               ? "<a href=\"" + href + "\">" + label + "</a><span class=\"page-sep\">, </span>"
               : "<li><a class=\"button\" href=\"" + href + "\" role=\"button\">" + label +
                     "</a></li>\n";
  };
  t.current = [](int page) { return "<li class=\"active\"><span>" + N(page) + "</span></li>\n"; };
  // The same address as in link but with bare ampersands and no session id. The two must change
  // together, or following a printed link would lead to an address that is not in bodies.
  t.asked = [](const Topic& topic, int, int64_t value) {
    return std::string("/viewtopic.php?") + (topic.variant == 1 ? "f=2&" : "") +
           "t=" + N(topic.id) + "&start=" + N(value);
  };
  t.anchor = "#p{post}";
  return t;
}

// This theme prints neither the total of posts nor the number of pages. The count of replies can
// be had only from the number on the last post of the last page, which is reached through the page
// links.
inline Theme Torrentpier() {
  Theme t;
  t.page_url = "/viewtopic.php?t={id}";
  t.offset_paging = true;
  t.page = [](const Topic& topic, int page, int pages) {
    const bool ru = topic.russian;
    const std::string title = HtmlEscape(topic.title);
    // The head's title gains a page suffix from page 2 on and ends in a site name, so only the
    // heading holds the bare title on every page. The charset named here has to agree with the
    // conversion Build does at the end.
    std::string html = std::string("<!DOCTYPE html>\n<html dir=\"ltr\">\n<head>\n") +
                       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=" +
                       (topic.cp1251 ? "windows-1251" : "UTF-8") + "\" />\n<title>" + title +
                       (page > 1 ? (ru ? " - Стр. " : " - Page ") + N(page) : "") +
                       " :: Tracker</title>\n</head>\n<body>\n<div id=\"main_content\">\n"
                       "<h1 class=\"maintitle\">\n\t<a class=\"tt-text\" href=\"viewtopic.php?t=" +
                       N(topic.id) + "\">" + title + "</a>\n</h1>\n";
    // The whole row of links, heading included, is left out for a topic of one page.
    if (pages > 1) {
      html +=
          "<p class=\"small\" style=\"padding: 1px 6px 5px;\"><b><a class=\"menu-root\" "
          "href=\"#pg-jump\">" +
          std::string(ru ? "Страницы" : "Goto page") + "</a> :&nbsp;&nbsp;{PAGES}</b></p>\n";
    }
    html +=
        "<table class=\"topic\" id=\"topic_main\" cellpadding=\"0\" cellspacing=\"0\">\n<tr>\n"
        "\t<th class=\"thHead td1\">" +
        std::string(ru ? "Автор" : "Author") + "</th>\n\t<th class=\"thHead td2\">" +
        (ru ? "Сообщение" : "Message") +
        "</th>\n</tr>\n{POSTS}</table>\n</div>\n</body>\n</html>\n";
    return html;
  };
  // The number after "#" counts from 0, so the 25th post shows #24, which is the number of
  // replies. The poster's count starts at 545 and grows with each post, so it looks just as
  // plausible as a topic total.
  t.post = [](const Topic& topic, int64_t post, int number) {
    const bool ru = topic.russian;
    // The poster's own count of posts: what a rule on "Сообщений:" reads.
    return "<tbody id=\"post_" + N(post) + "\" class=\"row" + N(number % 2 + 1) +
           "\">\n<tr>\n\t<td class=\"poster_info td1\"><a name=\"" + N(post) +
           "\"></a>\n\t\t<p class=\"nick\">Uploader</p>\n\t\t<p class=\"posts\"><em>" +
           (ru ? "Сообщений:" : "Posts:") + "</em> " + N(545 + number) +
           "</p>\n\t</td>\n\t<td class=\"message td2\" rowspan=\"2\">\n\t\t<div "
           "class=\"post_head\">\n"
           "\t\t\t<a class=\"small\" href=\"viewtopic.php?p=" +
           N(post) + "#" + N(post) + "\">25-Дек-26 10:00&nbsp;|&nbsp;#" + N(number) +
           "</a>\n\t\t</div>\n\t\t<div class=\"post_body\">" + (ru ? "Раздача " : "Release ") +
           N(number) + "</div>\n\t</td>\n</tr>\n</tbody>\n";
  };
  // The offset alone names the page, so the page parameter is left unnamed. Page 3 of a topic with
  // 10 posts a page becomes start=20, and the link back to page 1 has start=0.
  t.link = [](const Topic& topic, int, int64_t value, const std::string& label) {
    return "<a href=\"viewtopic.php?t=" + N(topic.id) + "&amp;start=" + N(value) + "\">" + label +
           "</a>&nbsp;&nbsp;";
  };
  t.current = [](int page) { return "<b>" + N(page) + "</b>&nbsp;&nbsp;"; };
  t.asked = [](const Topic& topic, int, int64_t value) {
    return "/viewtopic.php?t=" + N(topic.id) + "&start=" + N(value);
  };
  t.anchor = "#{post}";
  return t;
}

// SMF puts the offset after a dot in the topic parameter, so 5.20 is topic 5 from its 21st post
// on. No total is printed, and the replies have to be counted from the numbers on the posts.
inline Theme Smf() {
  Theme t;
  t.page_url = "/index.php?topic={id}.0";
  t.offset_paging = true;
  t.page = [](const Topic& topic, int, int) {
    const bool ru = topic.russian;
    const std::string title = HtmlEscape(topic.title);
    // The {PAGES} marker is always present, so a topic of one page still shows its current page
    // number. The link at the foot carries this topic's id and offset 0 but has prev_next added,
    // so it looks like a page link without being one.
    return std::string("<!DOCTYPE html>\n<html lang=\"") + (ru ? "ru-RU" : "en-US") +
           "\">\n<head>\n\t<meta charset=\"" + (topic.cp1251 ? "windows-1251" : "UTF-8") +
           "\">\n\t<title>" + title +
           "</title>\n</head>\n<body id=\"chrome\" class=\"action_display\">\n"
           "<div id=\"display_head\" class=\"information\">\n\t<h2 "
           "class=\"display_title\">\n\t\t<span "
           "id=\"top_subject\">" +
           title + "</span>\n\t</h2>\n\t<p>" + (ru ? "Автор" : "Started by") + " admin, 25 " +
           (ru ? "Декабря" : "December") +
           " 2026</p>\n</div>\n"
           "<div class=\"pagesection top\">\n\t<div class=\"pagelinks floatleft\">\n\t\t<a "
           "href=\"#bot\" "
           "class=\"button\">" +
           (ru ? "Вниз" : "Go Down") + "</a>\n\t\t<span class=\"pages\">" +
           (ru ? "Страницы" : "Pages") +
           "</span>{PAGES}\n\t</div>\n</div>\n<div id=\"forumposts\">\n{POSTS}</div>\n"
           "<span class=\"nextlinks floatright\"><a "
           "href=\"https://smf.example.org/index.php?topic=" +
           N(topic.id) + ".0;prev_next=prev#new\">&laquo;</a></span>\n</body>\n</html>\n";
  };
  t.post = [](const Topic& topic, int64_t post, int number) {
    const bool ru = topic.russian;
    // The opening post has no number at all; the first reply is #1. A topic with only its opening
    // post therefore offers no post number to read. The id appears twice, as msg1001 on the outer
    // block and msg_1001 on the text, and the anchor uses the first form.
    return "<div class=\"windowbg\" id=\"msg" + N(post) +
           "\">\n\t<div class=\"post_wrapper\">\n\t\t<div class=\"poster\">\n\t\t\t<ul "
           "class=\"user_info\">"
           "\n\t\t\t\t<li class=\"postcount\">" +
           (ru ? "Сообщений: " : "Posts: ") + N(14 + number) +
           "</li>\n\t\t\t</ul>\n\t\t</div>\n\t\t<div class=\"postarea\">\n\t\t\t<div "
           "class=\"keyinfo\">\n" +
           (number > 0
                ? "\t\t\t\t<span class=\"page_number floatright\">#" + N(number) + "</span>\n"
                : "") +
           "\t\t\t</div>\n\t\t\t<div class=\"post\"><div class=\"inner\" data-msgid=\"" + N(post) +
           "\" id=\"msg_" + N(post) + "\">" + (ru ? "Ответ " : "Reply ") + N(number) +
           "</div></div>\n\t\t</div>\n\t</div>\n</div>\n";
  };
  // The links are absolute with a fixed host, so the forum given to Build has to be that same
  // address for them to lead to a key in bodies.
  t.link = [](const Topic& topic, int, int64_t value, const std::string& label) {
    return "<a class=\"nav_page\" href=\"https://smf.example.org/index.php?topic=" + N(topic.id) +
           "." + N(value) + "\">" + label + "</a> ";
  };
  t.current = [](int page) { return "<span class=\"current_page\">" + N(page) + "</span> "; };
  t.asked = [](const Topic& topic, int, int64_t value) {
    return "/index.php?topic=" + N(topic.id) + "." + N(value);
  };
  t.anchor = "#msg{post}";
  return t;
}

// MyBB pages by number and prints how many pages there are, but not how many posts. The topic's
// title stands in a table cell, not in a heading.
inline Theme Mybb() {
  Theme t;
  t.page_url = "/showthread.php?tid={id}";
  t.offset_paging = false;
  t.page = [](const Topic& topic, int, int pages) {
    const bool ru = topic.russian;
    const std::string title = HtmlEscape(topic.title);
    // Empty for one page, which removes the {PAGES} marker with it. The figure in brackets counts
    // pages, so 25 posts at 10 a page show (3).
    const std::string multipage = pages > 1 ? "<div class=\"pagination\">\n<span class=\"pages\">" +
                                                  std::string(ru ? "Страниц" : "Pages") + " (" +
                                                  N(pages) + "):</span>\n{PAGES}\n</div>"
                                            : "";
    // The threaded mode link has this topic's id and an empty post id, which makes it a look-alike
    // of the links to posts. The lang attribute is ru for an English topic too; only the visible
    // words follow the topic's language.
    return "<html xml:lang=\"ru\" lang=\"ru\" "
           "xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n<title>" +
           title +
           "</title>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\" />\n"
           "</head>\n<body>\n\t<div class=\"float_left\">\n\t\t" +
           multipage +
           "\n\t</div>\n\t<table border=\"0\" cellspacing=\"0\" cellpadding=\"5\" class=\"tborder "
           "tfixed "
           "clear\">\n\t\t<tr>\n\t\t\t<td class=\"thead\">\n\t\t\t\t<div "
           "class=\"float_right\">\n\t\t\t\t\t"
           "<span class=\"smalltext\"><strong><a href=\"showthread.php?mode=threaded&amp;tid=" +
           N(topic.id) + "&amp;pid=#pid\">" + (ru ? "Древовидный режим" : "Threaded Mode") +
           "</a></strong></span>\n\t\t\t\t</div>\n\t\t\t\t<div>\n\t\t\t\t\t<strong>" + title +
           "</strong>\n\t\t\t\t</div>\n\t\t\t</td>\n\t\t</tr>\n<tr><td "
           "id=\"posts_container\">\n\t<div "
           "id=\"posts\">\n{POSTS}\t</div>\n</td></tr>\n\t</table>\n</body>\n</html>\n";
  };
  t.post = [](const Topic& topic, int64_t post, int number) {
    const bool ru = topic.russian;
    // The number printed is one more than the index, so the opening post is #1 and the last post's
    // number equals the total of posts, replies being one fewer. Three ids differ only in their
    // prefix: pid1001, post_1001 and pid_1001.
    return "<a name=\"pid" + N(post) + "\" id=\"pid" + N(post) +
           "\"></a>\n<div class=\"post \" style=\"\" id=\"post_" + N(post) +
           "\">\n<div class=\"post_author\">\n\t<div class=\"author_statistics\">\n\t\t" +
           (ru ? "Сообщений: " : "Posts: ") + N(300 + number) +
           "\n\t</div>\n</div>\n<div class=\"post_content\">\n\t<div class=\"post_head\">\n"
           "<div class=\"float_right\" style=\"vertical-align: top\">\n<strong><a "
           "href=\"showthread.php?tid=" +
           N(topic.id) + "&amp;pid=" + N(post) + "#pid" + N(post) + "\">#" + N(number + 1) +
           "</a></strong>\n</div>\n\t</div>\n\t<div class=\"post_body scaleimages\" id=\"pid_" +
           N(post) + "\">" + (ru ? "Сообщение " : "Message ") + N(number) +
           "</div>\n</div>\n</div>\n";
  };
  t.link = [](const Topic& topic, int, int64_t value, const std::string& label) {
    return "<a href=\"showthread.php?tid=" + N(topic.id) + "&amp;page=" + N(value) +
           "\" class=\"pagination_page\">" + label + "</a>\n";
  };
  t.current = [](int page) {
    return " <span class=\"pagination_current\">" + N(page) + "</span>\n";
  };
  t.asked = [](const Topic& topic, int, int64_t value) {
    return "/showthread.php?tid=" + N(topic.id) + "&page=" + N(value);
  };
  t.anchor = "#pid{post}";
  return t;
}

// The two variants differ in what one page can tell: version 4 states the total of posts in its
// statistics line, while 3.8 states only the page and the number of pages. Build relies on this
// difference when it works out the newest post's address.
inline Theme Vbulletin() {
  Theme t;
  t.page_url = "/showthread.php?t={id}";
  t.offset_paging = false;
  t.page = [](const Topic& topic, int page, int pages) {
    const bool ru = topic.russian;
    const std::string title = HtmlEscape(topic.title);
    // The range of posts shown on this page, counted from 1. With 25 posts at 10 a page, page 3
    // gives 21 to 25; the min below keeps the last page from claiming posts up to 30.
    const int first = (page - 1) * topic.per_page + 1;
    const int last = std::min(topic.posts, page * topic.per_page);
    // The base address matters to a reader: the links are relative, and those of version 4 must be
    // resolved against it and not against the address of the page.
    std::string html =
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\">\n<html>\n<head>\n"
        "\t<meta http-equiv=\"Content-Type\" content=\"text/html; charset=" +
        std::string(topic.cp1251 ? "windows-1251" : "UTF-8") +
        "\" />\n\t<base href=\"https://vb.example.org/forum/\" />\n"
        "\t<title>" +
        title + "</title>\n</head>\n<body>\n";
    if (topic.variant == 0) {  // vBulletin 4
      html +=
          "<div id=\"pagination_top\" class=\"pagination_top\">\n<form action=\"showthread.php\" "
          "method=\"get\" class=\"pagination popupmenu "
          "nohovermenu\">\n\t{PAGES}</form>\n\t\t\t<div "
          "id=\"postpagestats_above\" class=\"postpagestats\">\n\t\t\t\t" +
          (ru ? "Показано с " + N(first) + " по " + N(last) + " из " + N(topic.posts)
              : "Results " + N(first) + " to " + N(last) + " of " + N(topic.posts)) +
          "\n\t\t\t</div>\n</div>\n<div id=\"pagetitle\" class=\"pagetitle\">\n\t<h1>\n\t\t" +
          (ru ? "Тема: " : "Thread: ") +
          "<span class=\"threadtitle\"><a href=\"showthread.php?t=" + N(topic.id) + "\" title=\"" +
          (ru ? "Перезагрузить страницу" : "Reload this Page") + "\">" + title +
          "</a></span>\n\t</h1>\n</div>\n<div id=\"postlist\" class=\"postlist "
          "restrain\">\n\t<ol id=\"posts\" class=\"posts\" start=\"1\">\n{POSTS}\t</ol>\n</div>\n";
    } else {  // vBulletin 3.8
      html +=
          "<table class=\"tborder\" cellpadding=\"6\" cellspacing=\"1\" border=\"0\" "
          "width=\"100%\">\n<tr>\n"
          "\t<td class=\"alt1\" width=\"100%\">\n\t\t<table cellpadding=\"0\" cellspacing=\"0\" "
          "border=\"0\">\n\t\t<tr valign=\"bottom\">\n\t\t\t<td><a href=\"#\" "
          "onclick=\"history.back(1); "
          "return false;\"><img src=\"images/misc/navbits_start.gif\" alt=\"Go Back\" border=\"0\" "
          "/></a></td>\n\t\t\t<td>&nbsp;</td>\n\t\t\t<td width=\"100%\"><span class=\"navbar\"><a "
          "href=\"index.php\" "
          "accesskey=\"1\">Forum</a></span></td>\n\t\t</tr>\n\t\t<tr>\n\t\t\t<td "
          "class=\"navbar\" style=\"font-size:10pt; padding-top:1px\" colspan=\"3\"><a "
          "href=\"showthread.php?t=" +
          N(topic.id) +
          "\"><img class=\"inlineimg\" src=\"images/misc/navbits_finallink_ltr.gif\" alt=\"Reload "
          "this "
          "Page\" border=\"0\" /></a> <strong>\n\t" +
          title + "\n</strong></td>\n\t\t</tr>\n\t\t</table>\n\t</td>\n</tr>\n</table>\n";
      // Only the bar with the page links depends on there being several pages. The title and the
      // posts are printed either way.
      if (pages > 1) {
        html +=
            "<div class=\"pagenav\" align=\"right\">\n<table class=\"tborder\" cellpadding=\"3\" "
            "cellspacing=\"1\" border=\"0\">\n<tr>\n\t<td class=\"vbmenu_control\" "
            "style=\"font-weight:normal\">" +
            std::string(ru ? "Страница " : "Page ") + N(page) + (ru ? " из " : " of ") + N(pages) +
            "</td>\n\t{PAGES}\n</tr>\n</table>\n</div>\n";
      }
      html += "<div id=\"posts\">{POSTS}</div>\n";
    }
    return html + "</body>\n</html>\n";
  };
  t.post = [](const Topic& topic, int64_t post, int number) {
    if (topic.variant == 0) {
      // The list item, the link and the counter all carry the post's id, while the visible number
      // starts at 1. The user's count under "Posts" starts at 1000.
      return "<li class=\"postbitlegacy postbitim postcontainer old\" id=\"post_" + N(post) +
             "\">\n\t<div class=\"posthead\">\n\t\t<span class=\"nodecontrols\">\n\t\t\t<a "
             "name=\"post" +
             N(post) + "\" href=\"showthread.php?t=" + N(topic.id) + "&amp;p=" + N(post) + "#post" +
             N(post) + "\" class=\"postcounter\">#" + N(number + 1) + "</a><a id=\"postcount" +
             N(post) + "\" name=\"" + N(number + 1) +
             "\"></a>\n\t\t</span>\n\t</div>\n\t<dl class=\"userstats\">\n\t\t<dt>" +
             (topic.russian ? "Сообщений" : "Posts") + "</dt> <dd>" + N(1000 + number) +
             "</dd>\n\t</dl>\n\t<div class=\"postbody\"><div id=\"post_message_" + N(post) +
             "\"><blockquote class=\"postcontent restore \">Text</blockquote></div></div>\n</li>\n";
    }
    return "<div id=\"edit" + N(post) +
           "\" style=\"padding:0px 0px 6px 0px\">\n<table class=\"tborder\" id=\"post" + N(post) +
           "\" cellpadding=\"6\" cellspacing=\"0\" border=\"0\" width=\"100%\" "
           "align=\"center\">\n<tr>\n"
           "\t<td class=\"thead\" style=\"font-weight:normal\" align=\"right\">#<a "
           "href=\"showpost.php?p=" +
           N(post) + "&amp;postcount=" + N(number + 1) +
           "\" target=\"new\" rel=\"nofollow\" id=\"postcount" + N(post) + "\" name=\"" +
           N(number + 1) + "\"><strong>" + N(number + 1) +
           "</strong></a></td>\n</tr>\n<tr>\n\t<td class=\"alt1\" id=\"td_post_" + N(post) +
           "\"><div id=\"post_message_" + N(post) + "\">Text</div></td>\n</tr>\n</table>\n</div>\n";
  };
  // The title attribute describes the page linked to, not the current one, so the range is worked
  // out again from the target page. In the 3.8 variant this attribute is the only place where the
  // topic's total appears.
  t.link = [](const Topic& topic, int page, int64_t value, const std::string& label) {
    const int first = (page - 1) * topic.per_page + 1;
    const int last = std::min(topic.posts, page * topic.per_page);
    const std::string results =
        topic.russian ? "Показано с " + N(first) + " по " + N(last) + " из " + N(topic.posts)
                      : "Show results " + N(first) + " to " + N(last) + " of " + N(topic.posts);
    if (topic.variant == 0) {
      // Friendly addresses, relative to the page's <base>, with the session hash.
      return "<span><a href=\"threads/" + N(topic.id) + "-slug/page" + N(value) + "?s=" + kSid +
             "\" title=\"" + results + "\">" + label + "</a></span>\n";
    }
    return "<td class=\"alt1\"><a class=\"smallfont\" href=\"showthread.php?t=" + N(topic.id) +
           "&amp;page=" + N(value) + "\" title=\"" + results + "\">" + label + "</a></td>";
  };
  t.current = [](int page) {
    return "<td class=\"alt2\"><span class=\"smallfont\"><strong>" + N(page) +
           "</strong></span></td>";
  };
  // For version 4 the later pages have a path of their own, although page 1 is still asked for
  // through showthread.php as in 3.8.
  t.asked = [](const Topic& topic, int, int64_t value) {
    return topic.variant == 0 ? "/threads/" + N(topic.id) + "-slug/page" + N(value)
                              : "/showthread.php?t=" + N(topic.id) + "&page=" + N(value);
  };
  t.anchor = "#post{post}";
  return t;
}

// Posts carry ids but no visible numbers, and no total is printed, so replies can be worked out
// only from the number of pages and the posts on the last one. Most attributes are in single
// quotes, which a rule looking for double quotes would miss.
inline Theme Ipb() {
  Theme t;
  t.page_url = "/index.php?showtopic={id}";
  t.offset_paging = false;
  t.page = [](const Topic& topic, int page, int pages) {
    const bool ru = topic.russian;
    const std::string title = HtmlEscape(topic.title);
    // Before the title the heading holds a badge with a title attribute of its own, so the first
    // span or the first title attribute inside the heading is not the topic's title. The head's
    // title has the section and site names added.
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"" + std::string(ru ? "ru-RU" : "en-US") +
        "\" dir=\"ltr\">\n\t<head>\n\t\t<meta charset=\"utf-8\">\n\t\t<title>" + title +
        (ru ? " - Общение - Форум" : " - General - Community") +
        "</title>\n\t</head>\n\t<body class=\"ipsApp\">\n<div class=\"ipsPageHeader "
        "ipsResponsive_pull ipsBox ipsPadding sm:ipsPadding:half ipsMargin_bottom\">\n"
        "\t<div class=\"ipsFlex\">\n\t\t<h1 class='ipsType_pageTitle ipsContained_container'>\n"
        "\t\t\t<span><span class=\"ipsBadge ipsBadge_icon ipsBadge_small ipsBadge_positive\" "
        "data-ipsTooltip title='" +
        (ru ? "Закреплено" : "Pinned") +
        "'><i class='fa fa-thumb-tack'></i></span></span>\n\t\t\t<span class='ipsType_break "
        "ipsContained'>\n\t\t\t\t<span>" +
        title + "</span>\n\t\t\t</span>\n\t\t</h1>\n\t</div>\n</div>\n";
    if (pages > 1) {
      html +=
          "<ul class='ipsPagination' id='elPagination_abc' data-ipsPagination-seoPagination='true' "
          "data-ipsPagination-pages='" +
          N(pages) +
          "' data-ipsPagination>\n{PAGES}\t<li class='ipsPagination_pageJump'>\n\t\t<a "
          "href='#' data-ipsMenu>" +
          (ru ? "Страница " : "Page ") + N(page) + (ru ? " из " : " of ") + N(pages) +
          "&nbsp;&nbsp;<i class='fa fa-caret-down'></i></a>\n\t</li>\n</ul>\n";
    }
    return html +
           "<div id='comments' "
           "data-controller='core.front.core.commentFeed'>\n{POSTS}</div>\n\t</body>\n</html>\n";
  };
  t.post = [](const Topic& topic, int64_t post, int number) {
    // The only figure beside the ids is the author's count, from 700 up, followed by the word for
    // posts. The ids come as elComment_1001, comment-1001_wrap and a bare data attribute.
    return "<article  id='elComment_" + N(post) +
           "' class='cPost ipsBox ipsResponsive_pull  ipsComment  ipsComment_parent ipsClearfix "
           "ipsClear ipsColumns ipsColumns_noSpacing ipsColumns_collapsePhone    '>\n\t<aside "
           "class='ipsComment_author cAuthorPane ipsColumn ipsColumn_medium'>\n\t\t<li "
           "class='ipsType_light'><i class='fa fa-comment'></i> " +
           N(700 + number) + " " + (topic.russian ? "сообщений" : "posts") +
           "</li>\n\t</aside>\n\t<div class='ipsColumn ipsColumn_fluid ipsMargin:none'>\n\t\t<div "
           "id='comment-" +
           N(post) + "_wrap' data-controller='core.front.core.comment' data-commentID='" + N(post) +
           "'>\n\t\t\t<div data-role='commentContent' class='ipsType_normal "
           "ipsType_richText'>Text</div>\n"
           "\t\t</div>\n\t</div>\n</article>\n";
  };
  t.link = [](const Topic& topic, int page, int64_t value, const std::string& label) {
    // Page 1 has no page part in its address. The fragment at the end points at the list of
    // comments and is not in the address that asked returns, so it must be cut before a lookup.
    const std::string href = "https://ipb.example.org/topic/" + N(topic.id) + "-tema/" +
                             (page > 1 ? "page/" + N(value) + "/" : "") + "#comments";
    return "\t<li class='ipsPagination_page'><a href='" + href + "' data-page='" + N(value) + "'>" +
           label + "</a></li>\n";
  };
  // The current page is a link too, with a data-page value but an address of "#", so not every
  // link in the row leads to another page.
  t.current = [](int page) {
    return "\t<li class='ipsPagination_page ipsPagination_active'><a href='#' data-page='" +
           N(page) + "'>" + N(page) + "</a></li>\n";
  };
  t.asked = [](const Topic& topic, int, int64_t value) {
    return "/topic/" + N(topic.id) + "-tema/page/" + N(value) + "/";
  };
  t.anchor = "#comment-{post}";
  return t;
}

// The variants resolve links differently: XenForo 2 prints them from the host's root and needs
// forum_path, while XenForo 1 prints them relative to a base element and needs forum. Both fields
// must be set before page or link is called, which Build does first.
inline Theme Xenforo() {
  Theme t;
  t.page_url = "/threads/{id}/";
  t.offset_paging = false;
  t.page = [](const Topic& topic, int page, int pages) {
    const bool ru = topic.russian;
    const std::string title = HtmlEscape(topic.title);
    std::string html = "<!DOCTYPE html>\n<html id=\"XF\" lang=\"" +
                       std::string(ru ? "ru-RU" : "en-US") +
                       "\" dir=\"LTR\">\n<head>\n\t<meta charset=\"utf-8\" />\n\t<title>" + title +
                       (page > 1 ? (ru ? " | Страница " : " | Page ") + N(page) : "") +
                       " | Forum</title>\n</head>\n<body data-template=\"thread_view\">\n";
    if (topic.variant == 0) {  // XenForo 2
      html +=
          "<div class=\"p-title \">\n\t<h1 class=\"p-title-value\">" + title + "</h1>\n</div>\n";
      // This variant shows the number of pages through the links alone; the older one also states
      // it in a data-last attribute.
      if (pages > 1) {
        html +=
            "<div class=\"pageNav  \">\n\t<ul class=\"pageNav-main\">\n{PAGES}\t</ul>\n</div>\n";
      }
      html += "<div class=\"block-body js-replyNewMessageContainer\">\n{POSTS}</div>\n";
    } else {  // XenForo 1
      // Inserted before the title is printed, so the first match is the head's own tag. If the tab
      // before the tag above were changed, find would return npos and insert would throw. The
      // slash after the forum matters as well: without it a browser would drop the last part of
      // the path when resolving a relative link.
      html.insert(html.find("\t<title>"), "\t<base href=\"" + topic.forum + "/\" />\n");
      html += "<div class=\"titleBar\">\n\t\t<h1>" + title +
              "</h1>\n\t<p id=\"pageDescription\" "
              "class=\"muted \">" +
              (ru ? "Тема в разделе" : "Discussion in") + "</p>\n</div>\n";
      if (pages > 1) {
        html += "<div class=\"PageNav\" data-page=\"" + N(page) + "\" data-last=\"" + N(pages) +
                "\">\n\t<nav>\n{PAGES}\t</nav>\n</div>\n";
      }
      html += "<ol class=\"messageList\" id=\"messageList\">\n{POSTS}</ol>\n";
    }
    return html + "</body>\n</html>\n";
  };
  t.post = [](const Topic& topic, int64_t post, int number) {
    // In both variants the visible number starts at 1, so the last post's number is the topic's
    // total of posts. The author's count, from 4000 up, is printed only in this one.
    if (topic.variant == 0) {
      return "<article class=\"message message--post js-post js-inlineModContainer  \" "
             "data-author=\"Автор\" "
             "data-content=\"post-" +
             N(post) + "\" id=\"js-post-" + N(post) +
             "\">\n\t<div class=\"message-userExtras\"><dl class=\"pairs pairs--justified\"><dt>" +
             (topic.russian ? "Сообщения" : "Messages") + "</dt><dd>" + N(4000 + number) +
             "</dd></dl></div>\n\t<ul class=\"message-attribution-opposite\">\n\t\t<li><a "
             "href=\"/threads/tema.5/post-" +
             N(post) + "\" rel=\"nofollow\">#" + N(number + 1) +
             "</a></li>\n\t</ul>\n\t<div class=\"bbWrapper\">Text</div>\n</article>\n";
    }
    return "<li id=\"post-" + N(post) +
           "\" class=\"message   \" data-author=\"Автор\">\n\t<div "
           "class=\"messageInfo primaryContent\"><div "
           "class=\"messageContent\"><article><blockquote "
           "class=\"messageText SelectQuoteContainer ugc "
           "baseHtml\">Text</blockquote></article></div>"
           "<a href=\"threads/tema.5/#post-" +
           N(post) +
           "\" title=\"Permalink\" class=\"item muted postNumber hashPermalink OverlayTrigger\">#" +
           N(number + 1) + "</a></div>\n</li>\n";
  };
  t.link = [](const Topic& topic, int page, int64_t value, const std::string& label) {
    // With the forum under /forum, page 2 of topic 5 becomes /forum/threads/tema.5/page-2; at the
    // host's root the path is empty and the link starts at /threads. The link to page 1 ends after
    // the topic's part.
    if (topic.variant == 0) {
      return "\t\t<li class=\"pageNav-page \"><a href=\"" + topic.forum_path + "/threads/tema." +
             N(topic.id) + "/" + (page > 1 ? "page-" + N(value) : "") + "\">" + label +
             "</a></li>\n";
    }
    return "\t\t<a href=\"threads/tema." + N(topic.id) + "/" +
           (page > 1 ? "page-" + N(value) : "") + "\" class=\"\">" + label + "</a>\n";
  };
  t.current = [](int page) {
    return "\t\t<li class=\"pageNav-page pageNav-page--current \"><a href=\"#\">" + N(page) +
           "</a></li>\n";
  };
  t.asked = [](const Topic& topic, int, int64_t value) {
    return "/threads/tema." + N(topic.id) + "/page-" + N(value);
  };
  t.anchor = "#post-{post}";
  return t;
}

// Any name not listed falls through to Xenforo, so a misspelt engine gives XenForo pages and no
// error.
inline Theme ForEngine(const std::string& engine) {
  if (engine == "phpbb") return Phpbb();
  if (engine == "torrentpier") return Torrentpier();
  if (engine == "smf") return Smf();
  if (engine == "mybb") return Mybb();
  if (engine == "vbulletin") return Vbulletin();
  if (engine == "ipb") return Ipb();
  return Xenforo();
}

// Every page of `topic` as `engine` prints it, under the addresses the bridge
// asks for them below `forum`. Post ids begin at 1001.
inline Pages Build(const std::string& engine, Topic topic, const std::string& forum) {
  // The topic is taken by value because the next lines write to it; the caller's copy keeps its
  // empty forum fields. The forum has to be given without a slash at its end, since every address
  // appended to it begins with one.
  const Theme t = ForEngine(engine);
  topic.forum = forum;
  // Skips the scheme, so that the search for the path does not stop at its slashes. The address
  // must contain "//". One that ends with the host has no further slash, and its path is then
  // empty.
  const size_t host = forum.find("//") + 2;
  const size_t path = forum.find('/', host);
  topic.forum_path = path == std::string::npos ? "" : forum.substr(path);
  Pages out;
  out.content_type = topic.cp1251 ? "text/html; charset=windows-1251" : "text/html; charset=UTF-8";
  // Rounds up: 25 posts at 10 a page give 34 / 10 = 3 pages, and 20 posts give 29 / 10 = 2, with
  // no empty page at the end.
  const int pages = (topic.posts + topic.per_page - 1) / topic.per_page;
  auto value = [&](int page) -> int64_t {
    return t.offset_paging ? static_cast<int64_t>(page - 1) * topic.per_page : page;
  };
  for (int page = 1; page <= pages; ++page) {
    std::string links;
    // All pages are listed on every page, with the current one in its own form and its place in
    // the order kept.
    for (int other = 1; other <= pages; ++other) {
      links += other == page ? t.current(other) : t.link(topic, other, value(other), N(other));
    }
    // This repeats the address of the following page under a word instead of a number. On page 1
    // of 4 the row therefore ends with a link to page 2, so the last link is not the one to the
    // last page. The last page has no such link.
    if (page < pages) {
      links += t.link(topic, page + 1, value(page + 1), topic.russian ? "След." : "Next");
    }
    std::string posts;
    // The index runs over the whole topic, so numbers and ids go on from page to page. Page 3 of
    // 25 posts covers indexes 20 to 24, that is ids 1021 to 1025.
    for (int i = (page - 1) * topic.per_page; i < std::min(topic.posts, page * topic.per_page);
         ++i) {
      posts += t.post(topic, 1001 + i, i);
    }
    // The links go in first and the posts last, so the text of a post is not searched for the
    // {PAGES} marker.
    std::string body =
        Replace(Replace(t.page(topic, page, pages), "{PAGES}", links), "{POSTS}", posts);
    // Done once the page is complete. The title, the labels and the posts are all UTF-8 up to this
    // point, and converting any part sooner would mix two encodings in one body.
    if (topic.cp1251) body = platform::Utf8ToCp1251(body);
    const std::string asked =
        page == 1 ? Replace(t.page_url, "{id}", N(topic.id)) : t.asked(topic, page, value(page));
    out.bodies[forum + asked] = body;
    if (page == pages) {
      // Where a total is printed the last page of many is not read: its
      // address alone.
      const bool total = engine == "phpbb" || (engine == "vbulletin" && topic.variant == 0);
      out.newest = forum + asked;
      // The post with the highest index has the id 1000 plus the total, so 25 posts give 1025. For
      // phpbb with three pages the address stays without a fragment and ends in start=20; for
      // torrentpier it ends in start=20#1025. With a single page the fragment is added for every
      // engine, since that page has been read in any case.
      if (!total || pages == 1) out.newest += Replace(t.anchor, "{post}", N(1000 + topic.posts));
    }
  }
  return out;
}

}  // namespace theme
