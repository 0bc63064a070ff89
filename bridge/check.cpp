// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge/check.h"

#include <QCommandLineParser>
#include <QStringList>
#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include "bridge/engine.h"
#include "bridge/options.h"
#include "bridge/page_text.h"
#include "bridge/presets.h"
#include "bridge/server.h"
#include "bridge/upstream.h"
#include "core/setup_info.h"
#include "site/http_client.h"
#include "site/topic_address.h"

// Reads one topic as the bridge would and reports in three steps what worked or failed. RunCheck
// parses the arguments, derives the forum, topic and candidate engines from the address or the
// settings file, then tries the candidates in order. Their requests go through one shared Upstream
// to the Recorder, which calls the caller's fetch and keeps the replies, so a failure can be
// described from the last page fetched. The result is 0 when the topic was read, 1 when a step
// failed and 2 when the arguments or settings were bad.
const char kCheckUsage[] =
    "usage: niteglaz-bridge check [--engine NAME] [--config FILE] [--port N] ADDRESS\n"
    "Reads the topic whose address (as the browser shows it) is ADDRESS, once, as\n"
    "the bridge would, and prints the engine, the topic number to type into\n"
    "нитеглаз's dialog, its title, its count, the newest reply's address and the\n"
    "two grid rows to set; on a failure, which step failed and why.\n"
    "  --engine NAME   the forum's engine, where the address does not tell\n"
    "  --config FILE   the bridge's settings file: its forum, engine and rule\n"
    "  --port N        the bridge's port in the rows printed (default 8931)\n";

namespace {

constexpr int kDefaultPort = 8931;
constexpr size_t kShown = 300;  // bytes of a page's text shown
// Bounds the newest reply's address, which would be of no use cut at the 300 bytes allowed for a
// title.
constexpr size_t kLongestAddress = 4096;

// What the forum wrote, fit for a terminal: a title's "&#27;[2J" decodes to a
// control sequence, which must not reach the user's terminal as one.
std::string ForTerminal(std::string_view text, size_t longest = kShown) {
  return Excerpt(text, longest);
}

// The engines whose topic addresses take a form.
std::vector<std::string> EnginesOf(AddressForm form) {
  switch (form) {
    case AddressForm::kDiscourse:
      return {"discourse"};
    case AddressForm::kViewtopic:
      return {"phpbb", "torrentpier"};
    case AddressForm::kShowtopic:
    case AddressForm::kIpbTopic:
      return {"ipb"};
    case AddressForm::kXenforo:
      return {"xenforo"};
    case AddressForm::kSmf:
      return {"smf"};
    case AddressForm::kVbulletin:
      return {"vbulletin"};
    case AddressForm::kMybb:
      return {"mybb"};
    case AddressForm::kProgram:
      break;
  }
  return {};
}

struct Arguments {
  std::string address;
  // Empty when not given; the settings file or the address form then decides.
  std::string engine;
  std::string config;
  // Goes only into the lines printed for the user; the check itself opens no port.
  int port = kDefaultPort;
  bool help = false;
};

// The same parser as the bridge's own options: --engine=NAME reads as --engine NAME.
std::optional<Arguments> Parse(const std::vector<std::string>& args, std::string* error) {
  const QString engine = QStringLiteral("engine"), config = QStringLiteral("config"),
                port = QStringLiteral("port"), help = QStringLiteral("help");
  QCommandLineParser parser;
  // Makes -engine read the same as --engine, instead of as a run of one-letter options.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.addOption(QCommandLineOption(engine, QString(), QStringLiteral("name")));
  parser.addOption(QCommandLineOption(config, QString(), QStringLiteral("file")));
  parser.addOption(QCommandLineOption(port, QString(), QStringLiteral("n")));
  parser.addOption(QCommandLineOption(QStringList{QStringLiteral("h"), help}));
  // The parser skips the first element as the program's name, so without this word the first real
  // argument would be lost.
  QStringList line{QStringLiteral("check")};
  for (const std::string& arg : args) line << QString::fromStdString(arg);
  if (!parser.parse(line)) {
    // A failed parse with no unknown name means an option without its value. args is not empty
    // here, because a line holding only the word above parses without error.
    const QStringList unknown = parser.unknownOptionNames();
    *error = unknown.isEmpty() ? "bad option: " + args.back()  // the last one lacks its value
                               : "bad option: --" + unknown.front().toStdString();
    return std::nullopt;
  }
  Arguments a;
  // Help is settled before the port and the address are looked at, so it works without an address
  // or beside a bad port.
  if (parser.isSet(help)) {
    a.help = true;
    return a;
  }
  a.engine = parser.value(engine).toStdString();
  a.config = parser.value(config).toStdString();
  if (parser.isSet(port)) {
    // Text that is not a number and a number out of range end in the same error: 65535 is
    // accepted, 65536 is not.
    const std::optional<int32_t> n = ReadTopicNumber(parser.value(port).toStdString());
    if (!n || *n > 65535) {
      *error = "--port: 1 to 65535";
      return std::nullopt;
    }
    a.port = *n;
  }
  const QStringList positional = parser.positionalArguments();
  if (positional.isEmpty()) {
    *error = "the topic's address is needed";
    return std::nullopt;
  }
  if (positional.size() > 1) {
    *error = "one address only";
    return std::nullopt;
  }
  a.address = positional.front().toStdString();
  return a;
}

// Every request of the check, each asked once (another engine may read the
// same page), kept for the report. The bridge's upstream spaces them.
class Recorder {
 public:
  explicit Recorder(const CheckFetch& fetch) : fetch_(fetch) {}

  // The address is noted before the fetch, so when the fetch throws, LastUrl still names the
  // address that failed while LastReply finds nothing for it. A kept reply is returned without
  // touching order_, so LastUrl and Asked speak of real fetches only. An address that threw is not
  // kept, and asking it again fetches again.
  HttpReply operator()(const std::string& url) {
    const auto kept = replies_.find(url);
    if (kept != replies_.end()) return kept->second;
    order_.push_back(url);
    HttpReply reply = fetch_(url);  // HttpError goes to the caller: the step failed
    replies_[url] = reply;
    return reply;
  }

  // The last address asked, and what it answered; nullptr before any, and
  // for an address that gave no answer (its error caught by the engine).
  const std::string* LastUrl() const { return order_.empty() ? nullptr : &order_.back(); }
  const HttpReply* LastReply() const {
    if (order_.empty()) return nullptr;
    const auto kept = replies_.find(order_.back());
    return kept == replies_.end() ? nullptr : &kept->second;
  }
  size_t Asked() const { return order_.size(); }

 private:
  // A reference, so the caller's function must outlive the recorder; in RunCheck it is a parameter
  // and does.
  const CheckFetch& fetch_;
  std::vector<std::string> order_;
  std::map<std::string, HttpReply> replies_;
};

// Wording for the report only. It can be a whole phrase, so decoding must use DeclaredCharset
// itself, as DescribePage does.
std::string Charset(const HttpReply& reply) {
  const std::string declared = DeclaredCharset(reply.content_type, reply.body);
  return declared.empty() ? "UTF-8 (the page names no charset)" : declared;
}

// What a person needs to see of a page that did not read.
void DescribePage(std::ostream& out, const std::string& url, const HttpReply& reply) {
  out << "  looked for in " << url << ": " << reply.body.size() << " bytes, HTTP " << reply.status
      << ", read as " << Charset(reply) << "\n";
  const std::string text = PageToUtf8(reply.body, DeclaredCharset(reply.content_type, reply.body));
  const std::string title = PageTitle(text);
  if (!title.empty()) out << "  its title: \"" << ForTerminal(title) << "\"\n";
  const std::string visible = VisibleText(text, kShown);
  // A page with no visible text, for example one made only of scripts, shows the start of its
  // source instead of an empty quotation.
  out << "  its text begins: \"" << (visible.empty() ? Excerpt(text, kShown) : visible) << "\"\n";
}

void DescribeStatus(std::ostream& out, const std::string& url, const HttpReply& reply) {
  const long status = reply.status;
  out << "  " << url << " answered HTTP " << status;
  // The ranges are tried from top to bottom: 302 gets the redirect advice, 410 counts as a missing
  // topic, 403 as a refusal, and 429 or 503 as a busy forum. Another status, such as 400, is
  // printed without advice.
  if (status >= 300 && status <= 399) {
    out << (reply.redirect_to.empty() ? ", a redirect"
                                      : ", a redirect to " + Excerpt(reply.redirect_to, kShown))
        << "\n  the bridge follows a redirect only within the forum's address: give the forum's\n"
           "  address as it is now\n";
  } else if (status == 404 || status == 410) {
    out << ": the forum says there is no such topic\n";
  } else if (status == 401 || status == 403) {
    out << ": the forum refuses a visitor; the bridge reads only what anyone may,"
           " without a login\n";
  } else if (status == 429 || status >= 500) {
    out << ": the forum is busy or failing; try again later\n";
  } else {
    out << "\n";
  }
}

std::string RowKey(int row) {
  return SetupRowKey(row);
}

}  // namespace

int RunCheck(const std::vector<std::string>& args, const CheckFetch& fetch, std::ostream& out,
             UpstreamClock clock) {
  std::string error;
  const std::optional<Arguments> parsed = Parse(args, &error);
  if (!parsed) {
    out << "niteglaz-bridge check: " << error << "\n" << kCheckUsage;
    return 2;
  }
  const Arguments& a = *parsed;
  if (a.help) {
    out << kCheckUsage;
    return 0;
  }

  // Step 1: the address, and from it the forum, the topic and the engine.
  std::optional<BridgeOptions> from_config;
  if (!a.config.empty()) {
    std::vector<std::string> config_args = {"--config", a.config};
    // The engine is passed along with the settings file through the bridge's own option parser, so
    // the check reads the settings by the same rules as the bridge.
    if (!a.engine.empty()) config_args.insert(config_args.end(), {"--engine", a.engine});
    from_config = ParseBridgeOptions(config_args, &error);
    if (!from_config) {
      out << "niteglaz-bridge check: " << error << "\n";
      return 2;
    }
  }
  const std::optional<TopicAddress> topic =
      ReadTopicAddress(a.address, from_config ? from_config->topic_var : std::string("t"));
  if (!topic) {
    out << "Step 1 of 3, the address, failed: \"" << Excerpt(a.address, kShown)
        << "\" names no topic.\n"
           "  Copy the address of the topic's page from the browser, for example\n"
           "  https://forum.example.org/viewtopic.php?t=123 or "
           "https://forum.example.org/t/some-title/123.\n"
           "  A post's address (viewtopic.php?p=..., showthread.php?p=...) names no topic.\n";
    return 1;
  }
  // The settings file decides first, then --engine, and the address form only when neither is
  // given. Entry i here must stay the name of candidate i below, because the report takes the name
  // by that index.
  std::vector<std::string> engines;
  if (from_config) {
    engines = {from_config->EngineName()};
  } else if (!a.engine.empty()) {
    engines = {a.engine};
  } else {
    engines = EnginesOf(topic->form);
  }
  if (engines.empty()) {
    out << "Step 1 of 3, the address, failed: topic " << topic->topic
        << " is named in нитеглаз's own form, which does not tell the forum.\n"
           "  Copy the address of the topic's page on the forum itself, or give --config.\n";
    return 1;
  }
  std::vector<BridgeOptions> candidates;
  for (const std::string& engine : engines) {
    if (from_config) {
      candidates.push_back(*from_config);
      continue;
    }
    // Goes through the bridge's option parser rather than filling the fields by hand, so the
    // forum's address and the engine's name meet the same checks as in a real start.
    std::optional<BridgeOptions> options =
        ParseBridgeOptions({"--forum", topic->forum, "--engine", engine}, &error);
    if (!options) {
      out << "Step 1 of 3, the address, failed: " << error << "\n";
      if (engine == "page")
        out << "  The page rule is read from its settings file: give --config.\n";
      return 1;
    }
    candidates.push_back(*std::move(options));
  }

  // Steps 2 and 3: the requests, and the reading of what came.
  Recorder recorder(fetch);
  // One upstream serves all candidates, so the rate also spaces the requests of one engine from
  // those of the next. The first candidate's forum stands for all: they come from the same
  // address, or there is only one. The recorder is captured by reference and is declared earlier,
  // so it outlives the upstream.
  Upstream upstream(
      candidates.front().forum, candidates.front().rate,
      [&recorder](const std::string& url, const FetchOptions&) { return recorder(url); }, {},
      std::move(clock));
  std::vector<std::string> failures;
  for (size_t i = 0; i < candidates.size(); ++i) {
    BridgeOptions& options = candidates[i];
    // Must be set before MakeEngine, which is given these options.
    options.state_dir = ":memory:";  // one reading: nothing to remember
    ReadTrace trace;
    Reading reading;
    try {
      const std::unique_ptr<ForumEngine> engine = MakeEngine(options);
      // Only a preset engine has Look, which can also fill the trace with the expression that did
      // not match. For another engine the cast gives null and the trace stays empty, which later
      // rules out trying the next candidate.
      const auto* preset = dynamic_cast<const PresetEngine*>(engine.get());
      reading = preset
                    ? preset->Look(
                          topic->topic,
                          [&upstream](const std::string& url) { return upstream.Get(url); }, &trace)
                    : engine->Lookup(topic->topic, upstream);
    } catch (const HttpError& e) {
      // Ends the check at once instead of trying the next engine, since the candidates share one
      // forum. The forum's address is named when the failure came before any fetch.
      out << "Step 2 of 3, reading the topic, failed: no answer from "
          << (recorder.LastUrl() ? *recorder.LastUrl() : options.forum) << "\n  " << e.what()
          << "\n";
      return 1;
    } catch (const ForumPaused& e) {
      out << "Step 2 of 3, reading the topic, failed: " << e.what() << "\n";
      return 1;
    }
    const std::string& name = engines[i];
    if (reading.outcome == Outcome::kFound) {
      const std::optional<int32_t> replies =
          AnsweredCount(reading.topic.messages, options.CountOffset());
      out << "engine:        " << name << "\n"
          << "topic number:  " << topic->topic << "   (type it into \"Новый пост...\")\n"
          << "title:         " << ForTerminal(reading.topic.title) << "\n"
          << "count:         " << (replies ? std::to_string(*replies) : std::string("too large"))
          << " replies (" << reading.topic.messages << " read, less " << options.CountOffset()
          << " for the opening post)\n"
          << "pages read:    " << recorder.Asked()
          << (recorder.Asked() > 1
                  ? " (the theme prints no total: the posts of the last page are counted)"
                  : "")
          << "\n"
          << "newest reply:  " << ForTerminal(reading.topic.newest, kLongestAddress) << "\n\n"
          << "Start the bridge with these lines in its settings file\n"
             "(~/.config/niteglaz/bridge-NAME.conf, then systemctl --user enable --now "
             "niteglaz-bridge@NAME):\n"
          << "  forum = " << options.forum << "\n"
          << "  engine = " << name << "\n"
          << "  port = " << a.port << "\n"
          << "and set in нитеглаз's grid, then press \"Сохранить настройки\":\n"
          << "  row 6  (" << RowKey(kCheckerUrlRow) << "): " << BridgeUrl(a.port, kCheckerPath)
          << "\n"
          << "  row 11 (" << RowKey(kForumUrlRow) << "): " << BridgeUrl(a.port, kPagePath) << "\n";
      return 0;
    }
    // Another engine of the same address form may read the page: try it first.
    if (i + 1 < candidates.size() && reading.outcome == Outcome::kFailed &&
        !trace.expression.empty()) {
      // Reached when a page came but an expression did not match it and a candidate is left. For a
      // viewtopic address the phpbb reason is put aside and torrentpier is tried; if it asks the
      // same address, the recorder returns the kept page without another fetch. An unknown topic
      // or a busy forum does not get here.
      failures.push_back(name + ": " + reading.why);
      continue;
    }
    // The earlier engines' reasons are shown only when the last one tried fails too; a success
    // returns before this and leaves them out.
    for (const std::string& failure : failures) out << "Not " << failure << "\n";
    const HttpReply* reply = recorder.LastReply();
    // A status outside 200 to 299 is reported before any expression is blamed, since an error page
    // would not match in any case: a 404 ends here as step 2, a 200 goes on to step 3. LastUrl is
    // not null when there is a reply, as LastReply needs an address noted first.
    if (reply && (reply->status < 200 || reply->status > 299)) {
      out << "Step 2 of 3, reading the topic (" << name << "), failed: " << reading.why << "\n";
      DescribeStatus(out, *recorder.LastUrl(), *reply);
      return 1;
    }
    // The page rule names no expression of its own: its reason does.
    if (trace.expression.empty() && options.engine == EngineKind::kPageRule) {
      // Picks the expression by a word in the engine's reason, so rewording those reasons changes
      // what is shown. "title" is looked for first and wins when both words occur; with neither,
      // the expression line is left out.
      trace.expression = reading.why.find("title") != std::string::npos   ? options.title_regex
                         : reading.why.find("count") != std::string::npos ? options.count_regex
                                                                          : std::string();
    }
    out << "Step 3 of 3, reading the page (" << name << "), failed: " << reading.why << "\n";
    if (!trace.expression.empty())
      out << "  the expression that did not match: " << trace.expression << "\n";
    if (reply) DescribePage(out, *recorder.LastUrl(), *reply);
    // Advice on themes and expressions is given only for a page that failed to read, not for an
    // unknown topic or a busy forum.
    if (reading.outcome == Outcome::kFailed && options.engine == EngineKind::kPageRule) {
      out << "  Try the expression on the page as saved (curl -o page.html ADDRESS), in its "
             "charset.\n";
    } else if (reading.outcome == Outcome::kFailed) {
      out << "  The page is not the engine's default theme, or the board shows it to members "
             "only;\n"
             "  the page rule (engine = page) reads other themes.\n";
    }
    return 1;
  }
  // Not reached in practice: there is at least one candidate, and the last one cannot continue the
  // loop, so it returns from inside.
  return 1;
}
