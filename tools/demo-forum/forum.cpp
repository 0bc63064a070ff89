// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/demo-forum/forum.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "platform/cp1251.h"

namespace demo {
namespace {

// Keeps a small forum in memory, filled from a fixed table, that grows by request or at random and
// is read back as HTML pages or as the bare answers a checker script gives. The public methods
// lock one mutex, since they share the topics and the random generator, and return copies, so
// nothing handed out depends on the lock. A deleted topic is only marked and keeps its place, so
// positions stay valid. Text is held in UTF-8 and converted to cp1251 on the way out, except on
// the hand page.
struct TopicSeed {
  int32_t id;
  int32_t forum_id;  // numbers the program's forum list offers
  const char* title;
  // Replies besides the opening post, so the topic starts with one record more than this.
  int32_t replies;
  // Triples the topic's chance in GrowAtRandom.
  bool hot;
};

// The first three are the ones a demo watches. The last is the one that goes away.
constexpr TopicSeed kTopics[] = {
    {1187, 3, "Как настроить роутер для домашней сети?", 12, true},
    {1203, 4, "Посоветуйте недорогой ноутбук для учёбы", 5, true},
    {1215, 16, "Летний поход на Алтай: кто с нами?", 27, true},
    {1230, 14, "Рецепт борща, как у бабушки", 8, false},
    {1242, 5, "Ищу попутчиков до Казани на выходные", 3, false},
    {1251, 3, "Ошибка при обновлении системы — что делать?", 15, false},
    {1266, 15, "Фотоконкурс «Осенний город»", 21, false},
    {1279, 17, "Обсуждаем новый сезон сериала", 9, false},
    {1284, 11, "Продам велосипед, почти новый", 4, false},
    {1296, 13, "Кто разбирается в аквариумах?", 6, false},
    {1302, 4, "Смартфоны: «за» & «против»", 33, false},
    {1317, 16, "Устаревшее объявление о встрече", 2, false},
};

// Indexed modulo the array's size, so adding or removing an entry changes the starting content of
// the topics as well as later replies.
const char* const kAuthors[] = {
    "Серёга",       "Марина К.",     "Алексей_77", "Ольга",
    "Виктор Палыч", "ёжик_в_тумане", "Nastya",     "Гость",
};

const char* const kPhrases[] = {
    "Поддерживаю, у меня было то же самое.",
    "А можно подробнее? Не совсем понял.",
    "Спасибо, помогло!",
    "Попробуйте перезагрузить, обычно это решает.",
    "Не согласен, есть варианты получше.",
    "Вчера проверил — всё работает.",
    "Подписываюсь на тему, интересно.",
    "Был там прошлым летом, очень советую.",
    "Цена вопроса какая?",
    "Ёлки-палки, опять двадцать пять…",
    "Уже неактуально, вопрос решён.",
    "Фото приложите, пожалуйста.",
};

constexpr std::time_t kHour = 3600;

// The title is escaped here but the body goes in as it is, so callers must escape whatever text
// they put in it. The charset is only declared; converting the bytes to match is up to the caller.
std::string Utf8Page(std::string_view title, std::string_view body, std::string_view charset) {
  std::string page = "<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"";
  page += charset;
  page += "\">\n<title>";
  page += HtmlEscape(title);
  page +=
      "</title>\n<style>body{font-family:sans-serif;max-width:52em;margin:1em auto;padding:0 1em}"
      ".post{border:1px solid #bbb;margin:.6em 0;padding:.4em .6em}.head{color:#555;"
      "font-size:90%}td,th{padding:.2em .5em;text-align:left}form{display:inline}</style>\n"
      "</head><body>\n";
  page += body;
  page += "</body></html>\n";
  return page;
}

std::string FormatTime(std::time_t when) {
  std::tm tm{};
  // Gives local time and fills the caller's own struct, where localtime would share a static one
  // between threads.
  localtime_r(&when, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d", tm.tm_mday, tm.tm_mon + 1,
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min);
  return text;
}

// A text as page content: escaped, line breaks kept.
std::string TextBlock(std::string_view text) {
  // Escaping comes first; done afterwards it would turn the added <br> into visible text. "a\r\nb"
  // becomes "a<br>b".
  std::string escaped = HtmlEscape(text);
  std::string out;
  for (char c : escaped) {
    if (c == '\n') {
      out += "<br>";
    } else if (c != '\r') {
      out += c;
    }
  }
  return out;
}

// Encodes twice for two readers: the session is percent-encoded for the query, then the whole
// address is HTML-escaped for the attribute, turning & into &amp;. The address is relative, so a
// page outside the forum's directory has to put the path before it.
std::string TopicLink(const Topic& topic, size_t start, std::string_view session) {
  std::string url = "index.php?act=ST&t=" + std::to_string(topic.id) +
                    "&f=" + std::to_string(topic.forum_id) + "&st=" + std::to_string(start);
  if (!session.empty()) url += "&s=" + PercentEncode(session);
  return HtmlEscape(url);
}

}  // namespace

// Keeps the unreserved characters and writes every other byte as % and two hex digits: a space
// gives %20, and the cp1251 byte 0xCF gives %CF.
std::string PercentEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Must be unsigned: where char is signed, a byte from 0x80 up would shift to a negative index
  // into kHex.
  for (unsigned char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Accepts a whole decimal int32_t and nothing around it. from_chars skips no spaces and takes no
// plus sign, but does take a minus, so "-5" gives -5.
std::optional<int32_t> ParseId(std::string_view text) {
  int32_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // "12x" parses as 12 but stops before the end, and a number too large sets ec; both are refused.
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

Forum::Forum(uint32_t seed) : rng_(seed) {
  const std::time_t now = std::time(nullptr);
  for (const TopicSeed& s : kTopics) {
    Topic topic;
    topic.id = s.id;
    topic.forum_id = s.forum_id;
    topic.title = s.title;
    topic.hot = s.hot;
    // The starting content depends on the topic alone, so every seed starts alike.
    std::mt19937 content(static_cast<uint32_t>(s.id));
    // Posts lie three hours apart and the last one is three hours old: with 12 replies the topic
    // opened 39 hours ago and reply 12 came 36 hours later.
    const std::time_t opened = now - std::time_t{s.replies + 1} * 3 * kHour;
    // Record 0 is the opening post; replies are numbered from 1 by their index.
    topic.records.push_back({kAuthors[content() % std::size(kAuthors)],
                             std::string("Открываю тему: ") + s.title, opened});
    for (int32_t i = 1; i <= s.replies; ++i) {
      // Braces evaluate left to right, so the author is drawn before the phrase and the content is
      // the same on each start.
      topic.records.push_back({kAuthors[content() % std::size(kAuthors)],
                               kPhrases[content() % std::size(kPhrases)],
                               opened + std::time_t{i} * 3 * kHour});
    }
    topics_.push_back(std::move(topic));
  }
}

// Deleted topics are included, with their flag set.
std::vector<TopicSummary> Forum::Topics() const {
  std::lock_guard lock(mutex_);
  std::vector<TopicSummary> out;
  for (const Topic& t : topics_) out.push_back({t.id, t.forum_id, t.title, t.Replies(), t.deleted});
  return out;
}

// An unknown topic and a deleted one both give no value.
std::optional<int32_t> Forum::Replies(int32_t id) const {
  std::lock_guard lock(mutex_);
  for (const Topic& t : topics_) {
    if (t.id == id && !t.deleted) return t.Replies();
  }
  return std::nullopt;
}

// Answers with the reply count or, if asked, the cp1251 title. An unknown id gives an empty string
// either way, so a watcher can tell it from a deleted topic's 0.
std::string Forum::CheckerAnswer(int32_t id, bool title) const {
  std::lock_guard lock(mutex_);
  for (const Topic& t : topics_) {
    if (t.id != id) continue;
    // A topic that is gone has no title to add it by, and counts as 0 for a watcher.
    if (t.deleted) return title ? std::string() : std::string("0");
    return title ? platform::Utf8ToCp1251(t.title) : std::to_string(t.Replies());
  }
  return std::string();
}

Forum::Page Forum::TopicPage(int32_t id, size_t start, std::string_view session) const {
  std::lock_guard lock(mutex_);
  const auto it =
      std::find_if(topics_.begin(), topics_.end(), [id](const Topic& t) { return t.id == id; });
  // Both cases answer 404 and differ only in the wording.
  if (it == topics_.end() || it->deleted) {
    const char* what = it == topics_.end() ? "Тема не найдена" : "Тема удалена";
    std::string body =
        std::string("<h1>") + what + "</h1>\n<p><a href=\"index.php\">К списку тем</a></p>\n";
    return {404, platform::Utf8ToCp1251(Utf8Page(what, body, "windows-1251"))};
  }
  const Topic& topic = *it;
  const size_t count = topic.records.size();
  std::string body = "<p><a href=\"index.php\">Демо-форум</a> » " + HtmlEscape(topic.title) +
                     "</p>\n<h1>" + HtmlEscape(topic.title) +
                     "</h1>\n<p>Ответов: " + std::to_string(topic.Replies()) + "</p>\n";
  // A start past the last record is not an error: the page comes with status 200, this note and
  // links back.
  if (start >= count) {
    body += "<p>На этой странице сообщений нет.</p>\n";
  }
  const size_t end = std::min(count, start + kPageSize);
  for (size_t i = start; i < end; ++i) {
    const Record& r = topic.records[i];
    body += "<div class=\"post\" id=\"p" + std::to_string(i) + "\"><div class=\"head\">" +
            (i == 0 ? std::string("Начало темы") : "Ответ №" + std::to_string(i)) + " · " +
            HtmlEscape(r.author) + " · " + FormatTime(r.time) + "</div>\n<div class=\"text\">" +
            TextBlock(r.text) + "</div></div>\n";
  }
  body += "<p class=\"pages\">";
  if (start > 0) {
    // A start within the first page goes back to 0, as the unsigned subtraction would wrap. The
    // cap brings a start far past the end back to the last record.
    const size_t back = start >= kPageSize ? std::min(start - kPageSize, count - 1) : 0;
    body += "<a href=\"" + TopicLink(topic, 0, session) + "\">« начало</a> <a href=\"" +
            TopicLink(topic, back, session) + "\">‹ назад</a> ";
  }
  if (end < count) {
    // Division rounds down to the start of a page. If a page held 5, 13 records would give 12 / 5
    // * 5 = 10; the - 1 makes 10 records give 5 and not 10, which would be an empty page.
    const size_t last = (count - 1) / kPageSize * kPageSize;
    body += "<a href=\"" + TopicLink(topic, end, session) + "\">вперёд ›</a> <a href=\"" +
            TopicLink(topic, last, session) + "\">конец »</a>";
  }
  body += "</p>\n";
  return {200, platform::Utf8ToCp1251(Utf8Page(topic.title, body, "windows-1251"))};
}

// Lists only topics that are not deleted; its links carry no session.
std::string Forum::IndexPage() const {
  std::lock_guard lock(mutex_);
  std::string body = "<h1>Демо-форум</h1>\n<table>\n<tr><th>Тема</th><th>Ответов</th></tr>\n";
  for (const Topic& t : topics_) {
    if (t.deleted) continue;
    body += "<tr><td><a href=\"" + TopicLink(t, 0, "") + "\">" + HtmlEscape(t.title) +
            "</a></td><td>" + std::to_string(t.Replies()) + "</td></tr>\n";
  }
  body += "</table>\n";
  return platform::Utf8ToCp1251(Utf8Page("Демо-форум", body, "windows-1251"));
}

// Lists deleted topics too, struck through and without forms. The page stays in UTF-8, matching
// the accept-charset of its reply form.
std::string Forum::HandPage(std::string_view checker_url, std::string_view forum_url) const {
  std::lock_guard lock(mutex_);
  std::string body =
      "<h1>Демо-форум нитеглаза</h1>\n<p>Скрипт-чекер: <code>" + HtmlEscape(checker_url) +
      "</code><br>Скрипт форума: <code>" + HtmlEscape(forum_url) +
      "</code></p>\n<p>Здесь можно добавить ответ в тему или удалить её; нитеглаз заметит "
      "это при следующем опросе.</p>\n<table>\n<tr><th>ID</th><th>Форум</th><th>Тема</th>"
      "<th>Ответов</th><th></th></tr>\n";
  for (const Topic& t : topics_) {
    const std::string id = std::to_string(t.id);
    body += "<tr><td>" + id + "</td><td>" + std::to_string(t.forum_id) + "</td><td>";
    if (t.deleted) {
      body += "<s>" + HtmlEscape(t.title) + "</s></td><td>удалена</td><td></td></tr>\n";
      continue;
    }
    // TopicLink is relative to the forum's directory, so the path is put before it here. The
    // form's maxlength counts characters, not bytes, and half the byte limit leaves room for
    // two-byte Cyrillic letters.
    body += "<a href=\"/forums/" + TopicLink(t, 0, "") + "\">" + HtmlEscape(t.title) +
            "</a></td><td>" + std::to_string(t.Replies()) +
            "</td><td><form method=\"post\" action=\"/reply\" accept-charset=\"utf-8\">"
            "<input type=\"hidden\" name=\"t\" value=\"" +
            id + "\"><input name=\"text\" maxlength=\"" + std::to_string(kMaxTextBytes / 2) +
            "\" placeholder=\"текст ответа\"> <button>Ответить</button></form> "
            "<form method=\"post\" action=\"/delete\"><input type=\"hidden\" name=\"t\" "
            "value=\"" +
            id + "\"><button>Удалить</button></form></td></tr>\n";
  }
  body += "</table>\n";
  return Utf8Page("Демо-форум нитеглаза", body, "utf-8");
}

// Draws from rng_ without locking, so the caller must already hold mutex_, as AddReply and
// GrowAtRandom do.
Record Forum::StockRecord(std::time_t when) {
  return {kAuthors[rng_() % std::size(kAuthors)], kPhrases[rng_() % std::size(kPhrases)], when};
}

ChangeResult Forum::AddReply(int32_t id, std::string_view author, std::string_view text) {
  std::lock_guard lock(mutex_);
  for (Topic& t : topics_) {
    if (t.id != id || t.deleted) continue;
    // Checked before anything is drawn, so a refused reply leaves the random sequence untouched.
    if (t.records.size() >= kMaxRecords) return ChangeResult::kFull;
    // Drawn even when both author and text are given; an empty one keeps its stock value.
    Record r = StockRecord(std::time(nullptr));
    if (!author.empty()) r.author = author;
    if (!text.empty()) r.text = text;
    t.records.push_back(std::move(r));
    return ChangeResult::kDone;
  }
  return ChangeResult::kNoSuchTopic;
}

// Deleting the same topic twice gives kNoSuchTopic the second time.
ChangeResult Forum::Delete(int32_t id) {
  std::lock_guard lock(mutex_);
  for (Topic& t : topics_) {
    if (t.id != id || t.deleted) continue;
    t.deleted = true;
    return ChangeResult::kDone;
  }
  return ChangeResult::kNoSuchTopic;
}

// Adds one or two stock replies to a topic picked by weight and returns its id, or 0 if no topic
// can take any.
int32_t Forum::GrowAtRandom() {
  std::lock_guard lock(mutex_);
  std::vector<double> weights;
  for (const Topic& t : topics_) {
    const bool open = !t.deleted && t.records.size() < kMaxRecords;
    // One weight per topic in the same order, so the drawn index fits topics_. With all twelve
    // open the sum is 3 * 3 + 9 = 18, and a hot topic is picked one time in six.
    weights.push_back(open ? (t.hot ? 3.0 : 1.0) : 0.0);
  }
  // discrete_distribution needs a sum above zero, so the case with nothing open is settled first.
  if (std::all_of(weights.begin(), weights.end(), [](double w) { return w == 0.0; })) return 0;
  Topic& topic = topics_[std::discrete_distribution<size_t>(weights.begin(), weights.end())(rng_)];
  // Now and then two replies arrive between two polls.
  const int n = std::bernoulli_distribution(0.25)(rng_) ? 2 : 1;
  // The size is tested again for the second reply, as the first may have filled the topic.
  for (int i = 0; i < n && topic.records.size() < kMaxRecords; ++i) {
    topic.records.push_back(StockRecord(std::time(nullptr)));
  }
  return topic.id;
}

// Deleted topics still count, so an index keeps naming the same topic; one past the end gives 0.
int32_t Forum::TopicIdAt(size_t index) const {
  std::lock_guard lock(mutex_);
  return index < topics_.size() ? topics_[index].id : 0;
}

size_t Forum::TopicCount() const {
  std::lock_guard lock(mutex_);
  return topics_.size();
}

}  // namespace demo
