// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge/options.h"

#include <QCommandLineParser>
#include <QStringList>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string_view>

#include "bridge/presets.h"
#include "bridge/regex.h"
#include "core/text.h"

// Turns the command line, and the settings files it names, into checked BridgeOptions. Parser::Run
// lets Qt split the arguments, then applies them one by one in the order given through Set, which
// the lines of a settings file pass through too, so both obey the same rules. Set judges each
// value alone; Check runs last and judges what depends on the engine finally chosen. The first
// failure ends the parsing with its reason in the shared error string, while --help and --version
// end it without one.
const char kBridgeUsage[] =
    "usage: niteglaz-bridge --forum URL [options]\n"
    "       niteglaz-bridge check [--engine NAME] ADDRESS (see check --help)\n"
    "Answers нитеглаз's checker and page-script questions for one forum that has\n"
    "no checker of its own, on 127.0.0.1.\n"
    "  --forum URL          the forum's address, http:// or https://, with its path\n"
    "                       if it lives below one (https://example.org/forum)\n"
    "  --port N             port on 127.0.0.1; 0 (default) takes a free one\n"
    "  --engine NAME        discourse (default): the topic's /t/ID.json;\n"
    "                       phpbb, vbulletin, ipb, xenforo, smf, mybb,\n"
    "                       torrentpier: the topic's page as the engine's\n"
    "                       default theme prints it, in any language;\n"
    "                       page: the topic's page, read by the rule below\n"
    "  --page-url PATH      page rule: the topic page below the forum, {id} for\n"
    "                       the number (/viewtopic.php?t={id})\n"
    "  --title-regex RE     page rule: PCRE2 expression whose group 1 is the title\n"
    "  --count-regex RE     page rule: PCRE2 expression whose group 1 is the count\n"
    "  --newest-url PATH    page rule: the newest reply's page, {id} and {count}\n"
    "                       (default: --page-url)\n"
    "  --missing-regex RE   page rule: a match means the topic does not exist\n"
    "  --count-offset N     subtract N from the number read (default 1 for\n"
    "                       discourse, which counts the opening post; 0 for page)\n"
    "  --topic-var NAME     the grid's row 1 (default t)\n"
    "  --post-var NAME      the grid's row 7 (default post_id)\n"
    "  --title-key NAME     the grid's row 8 (default name)\n"
    "  --replies-key NAME   the grid's row 9 (default how_many)\n"
    "  --rate N             upstream requests a second at most (default 2, 0.1 to 5)\n"
    "  --cache-seconds N    how long a topic read serves again (default 10, 0 to 300)\n"
    "  --state-dir DIR      where the Discourse engine keeps what it read of each\n"
    "                       topic (default $XDG_STATE_HOME/niteglaz, else\n"
    "                       ~/.local/state/niteglaz)\n"
    "  --config FILE        read \"name = value\" lines of these options from FILE\n"
    "  --write-setup        write ./setup.dat pointing нитеглаз at this bridge\n"
    "  -h, --help           print this text and exit\n"
    "  --version            print the version and end\n"
    "Prints \"port N\" once it listens; the checker is then at\n"
    "http://127.0.0.1:N/checker (grid row 6) and the page script at\n"
    "http://127.0.0.1:N/page (grid row 11).\n";

namespace {

constexpr double kMaxRate = 5;  // a few a second: more is not a good citizen

// What a false from Parser::Run means: with kRun it is an error, with the other two a request that
// the caller answers by printing something.
enum class Asked { kRun, kHelp, kVersion };

// `prefix` must be in lower case, since only the text's letters are folded. Folding is limited to
// A to Z and so does not depend on the locale.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Visible ASCII only: what an address needs, and nothing a header or a
// terminal could take for something else.
bool AllVisibleAscii(std::string_view text) {
  // An empty text passes, so callers that need content test for it themselves.
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return true;
}

bool ParseForum(std::string_view text, std::string* forum, std::string* error) {
  std::string_view scheme;
  if (StartsWithNoCase(text, "https://")) {
    scheme = "https://";
  } else if (StartsWithNoCase(text, "http://")) {
    scheme = "http://";
  } else {
    *error = "--forum must begin with http:// or https://";
    return false;
  }
  std::string_view rest = text.substr(scheme.size());
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  // Everything before the first slash, a port included; without a slash, find gives npos and the
  // whole rest is the host. The ban on @ covers this part only, so a path may hold one.
  const std::string_view host = rest.substr(0, rest.find('/'));
  if (host.empty() || !AllVisibleAscii(rest) ||
      rest.find_first_of("?#\\") != std::string_view::npos ||
      host.find('@') != std::string_view::npos) {
    // A user part would let "good.org@other.org" name another host.
    *error = "--forum must be a plain address: a host, an optional port and path";
    return false;
  }
  *forum = std::string(scheme) + std::string(rest);
  return true;
}

// A path below the forum with "{id}" in it; "{count}" only where allowed.
bool ValidTemplate(std::string_view text, bool count_allowed) {
  if (text.empty() || text.front() != '/' || !AllVisibleAscii(text)) return false;
  bool has_id = false;
  // Looks at every opening brace, so a misspelt name such as "{ID}" is refused here instead of
  // reaching the forum as literal text through FillTemplate.
  for (size_t at = text.find('{'); at != std::string_view::npos; at = text.find('{', at + 1)) {
    const std::string_view rest = text.substr(at);
    if (rest.substr(0, 4) == "{id}") {
      has_id = true;
    } else if (!(count_allowed && rest.substr(0, 7) == "{count}")) {
      return false;
    }
  }
  return has_id;
}

// A query variable or key of the program's addresses.
bool ValidName(std::string_view text) {
  // The refused characters would end the name early or start another part of the address.
  return !text.empty() && AllVisibleAscii(text) &&
         text.find_first_of("&=?#") == std::string_view::npos;
}

// The whole text must be the number: "80x" stops before the end and fails, and so does a leading
// plus or blank. *out is written only on success, so an option's default survives a bad value.
template <typename T>
bool ParseInteger(const std::string& text, T min, T max, T* out) {
  T value{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max) return false;
  *out = value;
  return true;
}

bool ParseRate(const std::string& text, double* out) {
  char* end = nullptr;
  // strtod sets errno on overflow but never clears it, so a value left by an earlier call would
  // look like a failure.
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // The finite test is needed for "nan", which strtod accepts and which would pass both range
  // comparisons. An empty text leaves `end` at the closing zero and so needs a test of its own.
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value) || value < kMinRate ||
      value > kMaxRate) {
    return false;
  }
  *out = value;
  return true;
}

// Compiles the pattern only to find its faults while the user can still be told; the result is
// dropped, and the page rule engine compiles its own.
bool CheckRegex(const char* option, const std::string& pattern, bool needs_group,
                std::string* error) {
  std::string why;
  const std::optional<Regex> regex = Regex::Compile(pattern, Regex::kUtf8, false, &why);
  if (!regex) {
    *error = std::string(option) + ": " + why;
    return false;
  }
  if (needs_group && regex->Groups() < 1) {
    *error = std::string(option) + " needs a group ( ... ) around what it reads";
    return false;
  }
  return true;
}

// Every option of the command line and of a settings file: its name and
// whether a value follows it.
struct OptionName {
  const char* name;
  bool takes_value;
};
// Registers the names with Qt, but does not apply them: a new option that takes a value also needs
// a branch in Set, or it ends there as unknown. Those without a value are handled in Run.
constexpr OptionName kOptions[] = {
    {"forum", true},       {"port", true},          {"engine", true},
    {"page-url", true},    {"newest-url", true},    {"title-regex", true},
    {"count-regex", true}, {"missing-regex", true}, {"count-offset", true},
    {"topic-var", true},   {"post-var", true},      {"title-key", true},
    {"replies-key", true}, {"rate", true},          {"cache-seconds", true},
    {"config", true},      {"state-dir", true},     {"write-setup", false},
    {"help", false},       {"version", false},
};

class Parser {
 public:
  explicit Parser(std::string* error) : error_(error) {}

  // Returns true only when every option was applied and Check agreed. On false, *asked tells a
  // request for help or the version from an error.
  bool Run(const std::vector<std::string>& args, Asked* asked) {
    QCommandLineParser parser;
    // Lets "-port 8080" mean --port instead of a row of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionName& o : kOptions) {
      QStringList names{QString::fromLatin1(o.name)};
      if (std::string_view(o.name) == "help") names.prepend(QStringLiteral("h"));
      parser.addOption(o.takes_value ? QCommandLineOption(names, QString(), QStringLiteral("value"))
                                     : QCommandLineOption(names));
    }
    // Qt takes the first entry for the program's name and skips it; without this one the first
    // real argument would be lost.
    QStringList line{QStringLiteral("niteglaz-bridge")};
    for (const std::string& arg : args) line << QString::fromStdString(arg);
    // parse only reports a failure, where process would print and end the program itself. An
    // unknown option is an error even beside --help, as this comes first.
    if (!parser.parse(line)) {
      const QStringList unknown = parser.unknownOptionNames();
      if (!unknown.isEmpty()) return Fail("unknown option: --" + unknown.front().toStdString());
      // The one other way to fail: the last option lacks its value.
      return Fail("bad option: " + args.back());
    }
    // Asked before the stray words and Check, so that --help works without --forum. The name
    // covers -h too, both being one option.
    if (parser.isSet(QStringLiteral("help"))) {
      *asked = Asked::kHelp;
      return false;
    }
    if (parser.isSet(QStringLiteral("version"))) {
      *asked = Asked::kVersion;
      return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
      return Fail("bad option: " + parser.positionalArguments().front().toStdString());
    }
    // In the order given, so that a later option (or file) overrides an earlier one.
    std::map<QString, qsizetype> used;
    // A name appears here once for each time it was given, which is what lets repeated options
    // keep their place among the others.
    for (const QString& name : parser.optionNames()) {
      // It has no value, so taking one from its empty list below would be out of range.
      if (name == QLatin1String("write-setup")) {
        options_.write_setup = true;
        continue;
      }
      // values lists all values of one name, and `used` counts those already taken. In "--port 1
      // --config f --port 2" the first visit to port takes 1, the file is then applied, and the
      // second visit takes 2, which wins over the file.
      const std::string value = parser.values(name).at(used[name]++).toStdString();
      if (name == QLatin1String("config")) {
        if (!ReadConfig(value)) return false;
      } else if (!Set(name.toStdString(), value)) {
        return false;
      }
    }
    // Only now is the engine final, as a later option may have replaced it.
    return Check();
  }

  BridgeOptions& options() { return options_; }

 private:
  // Returns false so that a caller can report and leave in one statement, or write "parsed ||
  // Fail(...)".
  bool Fail(const std::string& why) {
    *error_ = why;
    return false;
  }

  // Applies one option, its name given without dashes. Names from a settings file have not been
  // through Qt's check, so the last line here is what refuses unknown ones, among them help and
  // version.
  bool Set(const std::string& name, const std::string& value) {
    BridgeOptions& o = options_;
    const std::string option = "--" + name;
    auto name_value = [&](std::string* field) {
      if (!ValidName(value)) return Fail(option + ": a name without blanks, &, =, ? or #");
      *field = value;
      return true;
    };
    // ParseForum writes its own reason into error_, so Fail is not added.
    if (name == "forum") return ParseForum(value, &o.forum, error_);
    if (name == "port") {
      return ParseInteger(value, 0, 65535, &o.port) || Fail("--port: 0 to 65535");
    }
    if (name == "engine") {
      if (value == "discourse") {
        o.engine = EngineKind::kDiscourse;
      } else if (value == "page") {
        o.engine = EngineKind::kPageRule;
      } else if (FindPreset(value)) {
        o.engine = EngineKind::kPreset;
        // A later --engine page or discourse leaves this name in place; it does no harm, as
        // EngineName reads it only for kPreset.
        o.preset = value;
      } else {
        return Fail("--engine: " + std::string(kEngineNames));
      }
      return true;
    }
    if (name == "page-url" || name == "newest-url") {
      // Decides both the field and whether {count} is allowed: the topic page is fetched before
      // any count is known.
      const bool newest = name == "newest-url";
      if (!ValidTemplate(value, newest)) {
        return Fail(option + ": a path beginning with / that holds {id}" +
                    (newest ? std::string(" (and may hold {count})") : std::string()) +
                    ", without blanks");
      }
      (newest ? o.newest_url : o.page_url) = value;
      return true;
    }
    if (name == "state-dir") {
      // A relative path would mean another folder whenever the bridge is started from elsewhere.
      if (value.empty() || value.front() != '/') return Fail("--state-dir: an absolute path");
      o.state_dir = value;
      return true;
    }
    // The expressions are stored unchecked and compiled in Check, so one that a later option
    // replaces is never reported.
    if (name == "title-regex") return Keep(value, &o.title_regex);
    if (name == "count-regex") return Keep(value, &o.count_regex);
    if (name == "missing-regex") return Keep(value, &o.missing_regex);
    if (name == "count-offset") {
      int offset = 0;
      if (!ParseInteger(value, 0, 1000, &offset)) return Fail("--count-offset: 0 to 1000");
      // Stored even when 0: a given 0 must differ from no value, for which CountOffset picks the
      // engine's default.
      o.count_offset = offset;
      return true;
    }
    if (name == "topic-var") return name_value(&o.topic_var);
    if (name == "post-var") return name_value(&o.post_var);
    if (name == "title-key") return name_value(&o.title_key);
    if (name == "replies-key") return name_value(&o.replies_key);
    if (name == "rate") return ParseRate(value, &o.rate) || Fail("--rate: 0.1 to 5");
    if (name == "cache-seconds") {
      int seconds = 0;
      if (!ParseInteger(value, 0, 300, &seconds)) return Fail("--cache-seconds: 0 to 300");
      o.cache_for = std::chrono::seconds(seconds);
      return true;
    }
    return Fail("unknown option: " + option);
  }

  bool Keep(const std::string& value, std::string* field) {
    *field = value;
    return true;
  }

  // Applies the lines at once, at the point where --config stands among the options. Lines before
  // a bad one have already taken effect, but the failure keeps the options from being returned.
  bool ReadConfig(const std::string& path) {
    std::ifstream in(path);
    if (!in) return Fail("cannot read " + path);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      const std::string where = path + ":" + std::to_string(number) + ": ";
      const std::string text = Trim(line);
      // A # starts a comment only at the front of a line; further on it belongs to the value, as
      // an expression may need it. Skipped lines still count in `number`.
      if (text.empty() || text.front() == '#') continue;
      // Only the first = divides the line, so "page-url = /viewtopic.php?t={id}" keeps the second
      // one in its value.
      const size_t eq = text.find('=');
      if (eq == std::string::npos) return Fail(where + "a line of name = value");
      const std::string name = Trim(text.substr(0, eq));
      // A file that named itself as config would otherwise be read without end.
      if (name == "config" || name == "write-setup") {
        return Fail(where + name + " only on the command line");
      }
      // Puts the place before the reason Set left, as in "f:3: --port: 0 to 65535". The new text
      // is complete before Fail overwrites *error_.
      if (!Set(name, Trim(text.substr(eq + 1)))) return Fail(where + *error_);
    }
    return true;
  }

  bool Check() {
    const BridgeOptions& o = options_;
    if (o.forum.empty()) return Fail("--forum is needed");
    const bool page = o.engine == EngineKind::kPageRule;
    if (!page) {
      // Page rule options with another engine are refused rather than ignored, so a forgotten
      // --engine page is noticed.
      if (!o.page_url.empty() || !o.newest_url.empty() || !o.title_regex.empty() ||
          !o.count_regex.empty() || !o.missing_regex.empty()) {
        return Fail("--page-url, --newest-url and the expressions go with --engine page");
      }
      return true;
    }
    if (o.page_url.empty() || o.title_regex.empty() || o.count_regex.empty()) {
      return Fail("--engine page needs --page-url, --title-regex and --count-regex");
    }
    // Stops at the first bad expression, whose reason stays in error_. The missing expression is
    // optional and needs no group, since only whether it matches counts.
    return CheckRegex("--title-regex", o.title_regex, true, error_) &&
           CheckRegex("--count-regex", o.count_regex, true, error_) &&
           (o.missing_regex.empty() ||
            CheckRegex("--missing-regex", o.missing_regex, false, error_));
  }

  // Not owned and never null: ParseBridgeOptions passes a string of its own when the caller gives
  // none.
  std::string* error_;
  BridgeOptions options_;
};

}  // namespace

int BridgeOptions::CountOffset() const {
  // A given offset wins, 0 included.
  if (count_offset) return *count_offset;
  // Discourse and the engines' pages count the opening post; a page rule's
  // expression captures what is to be answered.
  return engine == EngineKind::kPageRule ? 0 : 1;
}

// The name as --engine takes it; for a preset, the one that was given.
std::string BridgeOptions::EngineName() const {
  switch (engine) {
    case EngineKind::kDiscourse:
      return "discourse";
    case EngineKind::kPageRule:
      return "page";
    case EngineKind::kPreset:
      break;
  }
  return preset;
}

// With nothing returned, look at *help and *version before *error: when either is true there is no
// failure and no reason was written. Both are set on every call, and any of the three pointers may
// be null.
std::optional<BridgeOptions> ParseBridgeOptions(const std::vector<std::string>& args,
                                                std::string* error, bool* help, bool* version) {
  std::string ignored;
  Parser parser(error ? error : &ignored);
  Asked asked = Asked::kRun;
  const bool parsed = parser.Run(args, &asked);
  if (help) *help = asked == Asked::kHelp;
  if (version) *version = asked == Asked::kVersion;
  if (!parsed) return std::nullopt;
  return parser.options();
}
