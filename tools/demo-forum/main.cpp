// SPDX-License-Identifier: GPL-3.0-or-later
// demo-forum: a forum of our own on 127.0.0.1 for trying нитеглаз out. It plays
// the forum's checker script and its topic pages, lets its topics grow now and
// then, and can write a setup.dat and a posts.dat that point the program at it.
#include <fcntl.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "core/files.h"
#include "core/forum_data.h"
#include "core/setup_info.h"
#include "core/text.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "platform/serve_until_signal.h"
#include "tools/demo-forum/forum.h"

namespace {

// Runs a small local forum server that other programs can poll. The command line becomes one
// Options value, the port is bound, the optional setup.dat and posts.dat are written, and then
// requests and random growth go on side by side until a stop. The request handlers and the Growth
// thread share one demo::Forum, which does its own locking. The order in main matters: the files
// need the real port number, and writing them changes the process-wide current directory, so it
// has to be over before any thread starts.
const char kUsage[] =
    "usage: demo-forum [options]\n"
    "  --port N             port on 127.0.0.1; 0 (default) takes a free one\n"
    "  --seed N             seed of the random growth (default 1)\n"
    "  --pace SECONDS       mean time between random new replies (default 20);\n"
    "                       0 keeps the forum still (no growth at all)\n"
    "  --delete-after SECONDS  delete the last topic after this long (default 120; 0 never)\n"
    "  --write-setup DIR    write DIR/setup.dat pointing at this server\n"
    "  --interval SECONDS   polling interval put into that setup.dat (default 10)\n"
    "  --write-posts DIR N  write DIR/posts.dat watching the first N topics, each one or\n"
    "                       two replies behind, so that notices come at the first poll\n"
    "  --lifetime SECONDS   stop by itself after this long (default 0: run until\n"
    "                       SIGTERM, SIGINT or SIGHUP)\n"
    "The files are written once the port is bound; then \"port N\" is printed on\n"
    "stdout and the server runs until it is stopped. Requests are logged on stderr.\n";

const char kPlainCp1251[] = "text/plain; charset=windows-1251";
const char kHtmlCp1251[] = "text/html; charset=windows-1251";
// Seven days, 604800 seconds. The cap also keeps later conversions of these doubles to clock
// durations far from overflow.
constexpr double kMaxSeconds = 7 * 86400.0;

// The defaults are repeated in words in kUsage, so change both together. An empty setup_dir or
// posts_dir means that the file is not written. Growth keeps a reference to this object, which
// must therefore outlive the growth thread.
struct Options {
  int port = 0;
  uint32_t seed = 1;
  double pace = 20;
  double delete_after = 120;
  int interval = 10;
  double lifetime = 0;
  std::string setup_dir;
  std::string posts_dir;
  int posts_count = 0;
};

// Takes the value only if the whole text is a number between min and max, both included: "80x", "
// 80" and "+80" fail, and so does a number too big for T. *out is written only on success, so a
// failed parse leaves the default in place.
template <typename T>
bool ParseNumber(const QString& value, T min, T max, T* out) {
  const std::string text = value.toStdString();
  T number{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, number);
  if (text.empty() || ec != std::errc() || ptr != end || number < min || number > max) {
    return false;
  }
  *out = number;
  return true;
}

bool ParseSeconds(const QString& value, double* out) {
  const std::string text = value.toStdString();
  char* end = nullptr;
  // strtod reports overflow only through errno and never clears it, so an old error would
  // otherwise reject a good value.
  errno = 0;
  const double seconds = std::strtod(text.c_str(), &end);
  // strtod accepts "inf" and "nan" as numbers. NaN would slip through both range comparisons,
  // because each is false for it, hence the isfinite test.
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(seconds) || seconds < 0 ||
      seconds > kMaxSeconds) {
    return false;
  }
  *out = seconds;
  return true;
}

// False, with the reason on stderr, for a bad command line; --help ends here.
bool ParseOptions(int argc, char** argv, Options* o) {
  // The parser is used without an application object, and through parse() instead of process(), so
  // errors come back here and the exit code stays with main.
  QCommandLineParser parser;
  // Makes -port mean the same as --port instead of a row of one-letter options.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help(QStringList{"h", "help"});
  const QCommandLineOption port("port", {}, "N"), seed("seed", {}, "N"), pace("pace", {}, "S"),
      delete_after("delete-after", {}, "S"), write_setup("write-setup", {}, "DIR"),
      interval("interval", {}, "S"), write_posts("write-posts", {}, "DIR"),
      lifetime("lifetime", {}, "S");
  parser.addOptions(
      {help, port, seed, pace, delete_after, write_setup, interval, write_posts, lifetime});
  QStringList line;
  for (int i = 0; i < argc; ++i) line << QString::fromLocal8Bit(argv[i]);
  auto fail = [](const QString& what) {
    std::fprintf(stderr, "demo-forum: bad option or value: %s\n%s", what.toLocal8Bit().constData(),
                 kUsage);
    // Returning false lets callers print the reason and leave with a single return statement.
    return false;
  };
  if (!parser.parse(line)) {
    const QStringList unknown = parser.unknownOptionNames();
    // Without an unknown name the failure is an option lacking its value, which can only be the
    // last word of the line.
    return fail(unknown.isEmpty() ? line.back() : "--" + unknown.front());
  }
  if (parser.isSet(help)) {
    std::fputs(kUsage, stdout);
    std::exit(0);
  }
  // The one word that stands alone: the count after --write-posts DIR.
  const QStringList words = parser.positionalArguments();
  // The parser takes DIR as the value of --write-posts and leaves N over: "--write-posts demo 3"
  // gives the value "demo" and the words {"3"}. One loose word is therefore required with that
  // option and none is allowed without it. The list can be empty here only when the count is
  // missing, so the message then names the option.
  if (words.size() != (parser.isSet(write_posts) ? 1 : 0)) {
    return fail(words.isEmpty() ? QStringLiteral("--write-posts") : words.back());
  }
  // Pairs an option with the code that checks and stores its value. The reference is good because
  // the options are locals that outlive the table.
  struct Check {
    const QCommandLineOption& option;
    std::function<bool(const QString&)> read;
  };
  const Check checks[] = {
      {port, [&](const QString& v) { return ParseNumber(v, 0, 65535, &o->port); }},
      {seed, [&](const QString& v) { return ParseNumber<uint32_t>(v, 0, UINT32_MAX, &o->seed); }},
      {pace, [&](const QString& v) { return ParseSeconds(v, &o->pace); }},
      {delete_after, [&](const QString& v) { return ParseSeconds(v, &o->delete_after); }},
      {interval, [&](const QString& v) { return ParseNumber(v, 1, 86400, &o->interval); }},
      {lifetime, [&](const QString& v) { return ParseSeconds(v, &o->lifetime); }},
      {write_setup,
       [&](const QString& v) {
         o->setup_dir = v.toStdString();
         return !v.isEmpty();
       }},
      {write_posts,
       [&](const QString& v) {
         o->posts_dir = v.toStdString();
         // words.front() relies on the check above: this reader runs only when --write-posts is
         // set, and then exactly one word is left.
         return !v.isEmpty() && ParseNumber(words.front(), 1, 1000, &o->posts_count);
       }},
  };
  // Options that are not given are skipped and keep their defaults. The first bad value ends the
  // loop with the earlier ones already stored, so the caller must not use *o after a false return.
  for (const Check& c : checks) {
    // The last one given counts, as with every option read in turn.
    if (parser.isSet(c.option) && !c.read(parser.value(c.option))) {
      return fail("--" + c.option.names().front());
    }
  }
  return true;
}

// One line on stderr, written at once so that the worker threads' lines never mix.
void Log(const std::string& text) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // Worker threads log at the same time, so the reentrant form is used with a local buffer.
  localtime_r(&now, &tm);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S ", &tm);
  const std::string line = stamp + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// A request target as the log shows it: control and non-ASCII bytes escaped, so a
// request cannot write terminal control sequences into the log.
std::string Printable(std::string_view text) {
  std::string out;
  // The unsigned type matters: a negative char would be widened by the format to FFFFFFxx and no
  // longer fit the four-character escape.
  for (unsigned char c : text) {
    // The backslash is escaped too, so the log stays unambiguous: a raw byte 0x1B shows as \x1B,
    // while a typed backslash shows as \x5C.
    if (c < 0x20 || c >= 0x7f || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The file operations work on the current directory: go into `dir` (made if
// missing, for its owner only) and back again. Used before any thread starts.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) {
    // Only the last part of the path is created; a missing parent is a failure. EEXIST also comes
    // for a plain file of that name, which the chdir below then refuses.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return;
    // Held as a descriptor, not a path, so the way back works even if the old directory is renamed
    // meanwhile. It must be opened before the chdir.
    old_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    entered_ = old_ >= 0 && ::chdir(dir.c_str()) == 0;
  }
  // Goes back only if the constructor really moved, but closes the descriptor in either case. The
  // object must stay in scope until the file work is finished.
  ~InDirectory() {
    if (entered_ && ::fchdir(old_) != 0) std::perror("demo-forum: back to the old directory");
    if (old_ >= 0) ::close(old_);
  }
  // A copy would change back and close the same descriptor twice.
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;
  bool entered() const { return entered_; }

 private:
  int old_ = -1;
  bool entered_ = false;
};

// The path must match the one registered in Routes, and the port must already be bound: before
// that it is still 0.
std::string CheckerUrl(int port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/forums/post_test.php";
}
std::string ForumUrl(int port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/forums/index.php";
}

// Needs the bound port, since both addresses go into the file. A failure is reported here, so the
// caller only has to stop.
bool WriteSetup(const Options& o, int port) {
  InDirectory in(o.setup_dir);
  if (!in.entered()) {
    std::fprintf(stderr, "demo-forum: cannot use the folder %s\n", o.setup_dir.c_str());
    return false;
  }
  SetupValues grid;  // the defaults, with this server's addresses and interval
  grid.SetRowValue(kCheckerUrlRow, CheckerUrl(port));
  grid.SetRowValue(kIntervalRow, std::to_string(o.interval));
  grid.SetRowValue(kForumUrlRow, ForumUrl(port));
  ForumData window;
  const int code = SaveSetup(window, grid);
  if (code != kFileOk) {
    std::fprintf(stderr, "demo-forum: cannot write %s/setup.dat (code %d)\n", o.setup_dir.c_str(),
                 code);
    return false;
  }
  return true;
}

bool WritePosts(const Options& o, const demo::Forum& forum) {
  const std::vector<demo::TopicSummary> topics = forum.Topics();
  // Checked before the directory is entered, so too large a count does not leave a new empty
  // folder behind.
  if (static_cast<size_t>(o.posts_count) > topics.size()) {
    std::fprintf(stderr, "demo-forum: the forum has only %zu topics\n", topics.size());
    return false;
  }
  InDirectory in(o.posts_dir);
  if (!in.entered()) {
    std::fprintf(stderr, "demo-forum: cannot use the folder %s\n", o.posts_dir.c_str());
    return false;
  }
  ForumData window;
  // Even positions are set one reply behind and odd ones two: with 10 live replies, the first
  // topic is stored with 9 and the second with 8. The count is held at 0 or above, so a topic
  // without replies has no news at the first poll.
  for (int i = 0; i < o.posts_count; ++i) {
    const demo::TopicSummary& t = topics[static_cast<size_t>(i)];
    SPostInfo* post = NewPostInfo();
    SetField(post->title, platform::Utf8ToCp1251(t.title));
    post->forum_id = t.forum_id;
    post->post_id = t.id;
    // One or two behind the forum, so that the first poll already has news.
    post->replies = std::max(0, t.replies - 1 - i % 2);
    post->last_request = platform::Now();
    window.post_list.push_back(post);
  }
  // An existing posts.dat is kept as posts.dat.bak-<time> by the save.
  const int code = SavePosts(window);
  if (code != kFileOk) {
    std::fprintf(stderr, "demo-forum: cannot write %s/posts.dat (code %d)\n", o.posts_dir.c_str(),
                 code);
    return false;
  }
  return true;
}

// Who may change the forum: a page of this server, not another site that a
// browser on this machine happens to show (forged form posts, rebound names).
bool SameOrigin(const httplib::Request& req, int port) {
  const std::string p = std::to_string(port);
  const std::string host = req.get_header_value("Host");
  if (host != "127.0.0.1:" + p && host != "localhost:" + p) return false;
  if (!req.has_header("Origin")) return true;
  const std::string origin = req.get_header_value("Origin");
  return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
}

// The port is a reference because the routes are registered before the socket is bound. Handlers
// read it only when a request arrives, by which time main has set it. The forum and the port must
// outlive the server.
void Routes(httplib::Server& svr, demo::Forum& forum, const int& port) {
  svr.Get("/forums/post_test.php", [&](const httplib::Request& req, httplib::Response& res) {
    const bool title = req.has_param("name");
    const bool count = req.has_param("how_many");
    res.set_header("Cache-Control", "no-store");
    // Equal flags mean that both keys are there or neither is.
    if (title == count) {  // one key, and only one, says what is asked
      res.status = 400;
      res.set_content("", kPlainCp1251);
      return;
    }
    // An id that does not parse gets an empty body with the normal status, not an error status.
    const std::optional<int32_t> id = demo::ParseId(req.get_param_value("post_id"));
    res.set_content(id ? forum.CheckerAnswer(*id, title) : std::string(), kPlainCp1251);
  });

  svr.Get("/forums/index.php", [&](const httplib::Request& req, httplib::Response& res) {
    if (!req.has_param("t")) {
      res.set_content(forum.IndexPage(), kHtmlCp1251);
      return;
    }
    const std::optional<int32_t> id = demo::ParseId(req.get_param_value("t"));
    size_t start = 0;
    const std::string st = req.get_param_value("st");
    // On failure from_chars leaves start at 0, and it stops at the first character that is not a
    // digit: "40" and "40abc" give 40, "-5" and "abc" give 0.
    std::from_chars(st.data(), st.data() + st.size(), start);  // anything else: page 1
    const demo::Forum::Page page =
        id ? forum.TopicPage(*id, start, req.get_param_value("s")) : forum.TopicPage(0, 0, "");
    res.status = page.status;
    res.set_content(page.html, kHtmlCp1251);
  });

  svr.Get("/", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(forum.HandPage(CheckerUrl(port), ForumUrl(port)), "text/html; charset=utf-8");
  });

  // Builds the handler for both posts. The inner lambda copies reply, because that parameter is
  // gone once change returns, while forum and port live on in main.
  auto change = [&](bool reply) {
    return [&forum, &port, reply](const httplib::Request& req, httplib::Response& res) {
      if (!SameOrigin(req, port)) {
        res.status = 403;
        res.set_content("Forbidden\n", "text/plain; charset=utf-8");
        return;
      }
      const std::string text = req.get_param_value("text");
      const std::optional<int32_t> id = demo::ParseId(req.get_param_value("t"));
      // The limit counts bytes, not letters: 2000 bytes hold 1000 Cyrillic letters in UTF-8.
      if (!id || text.size() > demo::Forum::kMaxTextBytes) {
        res.status = 400;
        res.set_content("Bad request\n", "text/plain; charset=utf-8");
        return;
      }
      const demo::ChangeResult result =
          reply ? forum.AddReply(*id, "Гость", text) : forum.Delete(*id);
      if (result == demo::ChangeResult::kDone) {
        // A 303 makes the browser fetch the page with GET, so reloading it does not send the form
        // again.
        res.set_redirect("/", 303);
      } else {
        res.status = result == demo::ChangeResult::kFull ? 409 : 404;
        res.set_content(result == demo::ChangeResult::kFull ? "Topic is full\n" : "No such topic\n",
                        "text/plain; charset=utf-8");
      }
    };
  };
  svr.Post("/reply", change(true));
  svr.Post("/delete", change(false));

  svr.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    Log(req.method + " " + Printable(req.target) + " " + std::to_string(res.status));
  });
}

// The forum's own life: a reply on a watched topic soon after the start, random
// replies at the given pace, and one topic that goes away.
class Growth {
 public:
  Growth(demo::Forum& forum, const Options& o) : forum_(forum), options_(o), timing_(o.seed) {}

  // Sleeps until the nearest of up to three deadlines, handles whatever is due, and repeats. An
  // empty deadline means that the event is switched off or already done. The mutex guards only
  // stopping_ and is held while events are handled, so Stop may wait for the current event to
  // finish.
  void Run() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    auto after = [&](double seconds) {
      return start +
             std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    std::optional<Clock::time_point> early, random, deletion;
    if (options_.pace > 0) {
      early = after(15);
      random = after(NextGap());
    }
    if (options_.delete_after > 0) deletion = after(options_.delete_after);

    std::unique_lock lock(mutex_);
    while (!stopping_) {
      std::optional<Clock::time_point> next;
      for (const auto& t : {early, random, deletion}) {
        if (t && (!next || *t < *next)) next = t;
      }
      // Nothing is scheduled, as with a pace of 0 once the deletion is done or switched off. Only
      // Stop can end this wait.
      if (!next) {
        wake_.wait(lock, [&] { return stopping_; });
        break;
      }
      // True means stopping; false means that the deadline passed. The predicate absorbs spurious
      // wakeups.
      if (wake_.wait_until(lock, *next, [&] { return stopping_; })) break;
      const Clock::time_point now = Clock::now();
      // These are separate tests, not an else chain, because several deadlines can pass during one
      // sleep.
      if (early && now >= *early) {
        early.reset();
        Grew(forum_.TopicIdAt(0),
             forum_.AddReply(forum_.TopicIdAt(0), "", "") == demo::ChangeResult::kDone);
      }
      if (random && now >= *random) {
        const int32_t id = forum_.GrowAtRandom();
        Grew(id, id != 0);
        // The next gap counts from now, not from the missed deadline, so a suspended machine does
        // not wake to a burst of overdue replies.
        random = now + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(NextGap()));
      }
      if (deletion && now >= *deletion) {
        deletion.reset();
        const int32_t id = forum_.TopicIdAt(forum_.TopicCount() - 1);
        if (forum_.Delete(id) == demo::ChangeResult::kDone) {
          Log("topic " + std::to_string(id) + " deleted");
        }
      }
    }
  }

  void Stop() {
    {
      // Setting the flag under the lock closes the gap between the waiter's check and its sleep,
      // where a notification would be lost. Calling Stop twice is harmless.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
  }

 private:
  // Exponential gaps with the given mean; never so short that the loop spins.
  double NextGap() {
    // The distribution takes a rate, the inverse of the mean: a pace of 20 gives 0.05 events a
    // second. Run calls this only for a pace above 0, which keeps the division valid. The floor
    // allows at most about 20 events a second.
    return std::max(0.05, std::exponential_distribution<double>(1.0 / options_.pace)(timing_));
  }
  void Grew(int32_t id, bool grew) {
    if (!grew) return;
    // The count is read after the growth call has returned, so a request may have added replies or
    // deleted the topic in between; a deleted one is logged with 0.
    Log("topic " + std::to_string(id) + " now has " +
        std::to_string(forum_.Replies(id).value_or(0)) + " replies");
  }

  demo::Forum& forum_;
  const Options& options_;
  std::mt19937 timing_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

}  // namespace

// Returns 2 for a bad command line, 1 when the port, a file or the server fails, and 0 after a
// normal stop or --help.
int main(int argc, char** argv) {
  // Before any thread: the signals are then taken by the waiter alone.
  platform::StopSignals stop_signals;
  Options options;
  if (!ParseOptions(argc, argv, &options)) return 2;

  // The XOR gives the forum a seed different from the one Growth uses for its timing, so the two
  // generators do not run through the same sequence. Both still follow from --seed.
  demo::Forum forum(options.seed ^ 0x5eed);
  httplib::Server svr;
  svr.set_tcp_nodelay(true);
  svr.set_keep_alive_max_count(1000000);
  svr.set_payload_max_length(size_t{64} * 1024);
  // The library's default adds SO_REUSEPORT, which would let a second forum share
  // a port that is taken; keep only what a quick restart needs.
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  int port = 0;
  Routes(svr, forum, port);

  if (options.port == 0) {
    port = svr.bind_to_any_port("127.0.0.1");
  } else if (svr.bind_to_port("127.0.0.1", options.port)) {
    port = options.port;
  }
  // Catches both ways of failing: a negative result from the free-port call, and the 0 left over
  // when the requested port could not be bound.
  if (port <= 0) {
    std::fprintf(stderr, "demo-forum: cannot listen on 127.0.0.1:%d\n", options.port);
    return 1;
  }
  // Before any thread exists: the writers change the current directory for a moment.
  if (!options.setup_dir.empty() && !WriteSetup(options, port)) return 1;
  if (!options.posts_dir.empty() && !WritePosts(options, forum)) return 1;

  std::printf("port %d\n", port);
  // Into a pipe stdout is buffered, so a script waiting for the port line would not see it until
  // exit without this flush.
  std::fflush(stdout);
  Log("demo forum at http://127.0.0.1:" + std::to_string(port) + "/");

  Growth growth(forum, options);
  std::thread growth_thread([&] { growth.Run(); });

  platform::ServeLimits limits;
  // Rounds up, so that a tiny positive lifetime such as 0.0004 becomes 1 ms and not 0, which on
  // the command line stands for no limit.
  limits.lifetime =
      std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(options.lifetime));
  // Blocks here for the server's whole life. The stop callback ends both the growth loop and the
  // listening.
  const bool listened = platform::ServeUntilSignal(
      stop_signals, [&svr] { return svr.listen_after_bind(); },
      [&] {
        growth.Stop();
        svr.stop();
      },
      limits);
  growth.Stop();  // also when the server ended by itself
  // The join needs the Stop before it, or it could wait forever. It must also come before growth,
  // forum and options are destroyed, since the thread uses all three.
  growth_thread.join();
  Log(listened ? "stopped" : "the server failed");
  return listened ? 0 : 1;
}
