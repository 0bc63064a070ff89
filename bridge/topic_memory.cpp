// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge/topic_memory.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Keeps topic records, their tags and small named values in one SQLite database, and works out its
// default folder and file name. The constructor prepares the folder and file, opens the connection
// and creates the tables, so each later method can compile its statement at once. Such a method
// builds a short-lived Statement on the shared connection `db_`, and a database failure leaves it
// as a MemoryError. Write puts a caller's function between BEGIN and COMMIT and turns an exception
// into false with a reason. Put issues several statements, which only a surrounding Write joins
// into one transaction.
constexpr int kSchemaVersion = 1;
// Another bridge's transaction on the same file is waited for this long.
constexpr int kBusyMs = 5000;
// A file name stays well within the 255 bytes a name may have.
constexpr size_t kLongestBareName = 200;
// The longest hashed name is 10 bytes of "discourse-", these 64, a '_', 16 hex digits and 7 of
// ".sqlite": 98 bytes.
constexpr size_t kLongestReadable = 64;

// Run at every opening that finds no newer version, hence IF NOT EXISTS throughout. Columns
// without NOT NULL hold the optional fields of TopicRecord. No foreign key ties topic_tags to
// topics, so code that replaces a topic has to clear its tags itself.
const char kSchema[] = R"sql(
CREATE TABLE IF NOT EXISTS topics (
  id INTEGER PRIMARY KEY,
  title TEXT NOT NULL,
  messages INTEGER NOT NULL,
  max_post_id INTEGER NOT NULL,
  highest_post_number INTEGER NOT NULL,
  posts_count INTEGER,
  last_posted_at INTEGER,
  confirmed_at INTEGER,
  category_id INTEGER,
  visible INTEGER NOT NULL,
  etag TEXT NOT NULL,
  last_modified TEXT NOT NULL,
  validated_near INTEGER NOT NULL,
  read_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS topic_tags (
  topic INTEGER NOT NULL,
  tag TEXT NOT NULL,
  PRIMARY KEY (topic, tag)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS listed (
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  PRIMARY KEY (kind, name)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  number INTEGER,
  text TEXT
) WITHOUT ROWID;
)sql";

// One prepared statement, finalized when it goes; every failure a MemoryError.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    // Throwing here skips the destructor, but a failed prepare leaves `stmt_` null, so nothing
    // leaks.
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) Throw();
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int i, int64_t value) {
    Check(sqlite3_bind_int64(stmt_, i, value));
    return *this;
  }
  Statement& Bind(int i, std::optional<int64_t> value) {
    Check(value ? sqlite3_bind_int64(stmt_, i, *value) : sqlite3_bind_null(stmt_, i));
    return *this;
  }
  Statement& Bind(int i, std::string_view text) {
    // The length is passed because a view need not end in a NUL, and SQLITE_TRANSIENT makes SQLite
    // copy the bytes, so the view may die before Step.
    Check(
        sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
  }
  // A row: true; the end: false.
  bool Step() {
    const int code = sqlite3_step(stmt_);
    if (code == SQLITE_ROW) return true;
    if (code != SQLITE_DONE) Throw();
    return false;
  }
  // Nothing is written until a statement is stepped, so each write has to end in Run or Step.
  void Run() {
    while (Step()) {
    }
  }
  void Reset() {
    // The result repeats the error of the last step, which Step has already thrown. Bindings
    // outlive a reset; clearing them makes a forgotten Bind store NULL and not the previous row's
    // value.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::optional<int64_t> MaybeInt(int column) const {
    // SQLite reads NULL as the integer 0, so the type is asked first to tell a stored 0 from no
    // value.
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return Int(column);
  }
  std::string Text(int column) const {
    // The text is fetched before its size, since this call may convert the value and the size must
    // be that of the UTF-8 form. A NULL column gives an empty string.
    const auto* text = sqlite3_column_text(stmt_, column);
    const int size = sqlite3_column_bytes(stmt_, column);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size))
                : std::string();
  }

 private:
  void Check(int code) const {
    if (code != SQLITE_OK) Throw();
  }
  [[noreturn]] void Throw() const { throw MemoryError(sqlite3_errmsg(db_)); }

  // Borrowed from TopicMemory. sqlite3_close refuses a connection with live statements, so each
  // Statement must be gone before it is closed.
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// ReadRecord takes these by position from 0 and Put binds them by position from 1; a change of
// order or number has to be made in all three places.
const char kTopicColumns[] =
    "id, title, messages, max_post_id, highest_post_number, posts_count, last_posted_at, "
    "confirmed_at, category_id, visible, etag, last_modified, validated_near, read_at";

// Needs a statement standing on a row. Tags live in another table and stay empty here; Find and
// All add them.
TopicRecord ReadRecord(const Statement& s) {
  TopicRecord r;
  r.id = static_cast<int32_t>(s.Int(0));
  r.title = s.Text(1);
  r.messages = s.Int(2);
  r.max_post_id = s.Int(3);
  r.highest_post_number = s.Int(4);
  r.posts_count = s.MaybeInt(5);
  r.last_posted_at = s.MaybeInt(6);
  r.confirmed_at = s.MaybeInt(7);
  r.category_id = s.MaybeInt(8);
  r.visible = s.Int(9) != 0;
  r.etag = s.Text(10);
  r.last_modified = s.Text(11);
  r.validated_near = s.Int(12);
  r.read_at = s.Int(13);
  return r;
}

// Every missing folder of `path` made, owner-only as the state folders are.
void MakeFolders(const std::string& path) {
  // The search starts at 1 to step over a leading '/': "/a/b" makes "/a", then "/a/b" when no
  // further slash is found. A folder that exists already keeps its mode.
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string part = path.substr(0, at);
    if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      throw MemoryError("cannot make " + part + ": " + std::strerror(errno));
    }
    if (at == std::string::npos) return;
  }
}

// The file made owner-only before SQLite opens it (its -wal and -shm files
// take the same mode); one that is ours and open to others is closed to them.
void MakePrivateFile(const std::string& path) {
  // An existing file is opened without being truncated, and the mode 0600 counts only for one made
  // here. A symbolic link as the last part of the path is refused.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw MemoryError("cannot open " + path + ": " + std::strerror(errno));
  struct stat st {};
  // Mode 0644 & 077 leaves 044, so the file is narrowed to 0600; 0600 & 077 is 0 and nothing
  // changes.
  const bool widen = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0;
  if (widen) ::fchmod(fd, 0600);
  ::close(fd);
}

}  // namespace

TopicMemory::TopicMemory(const std::string& path) : path_(path) {
  if (path != ":memory:") {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) MakeFolders(path.substr(0, slash));
    MakePrivateFile(path);
  }
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle, which carries the message and must be closed;
    // the text is copied out first.
    const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw MemoryError("cannot open " + path + ": " + why);
  }
  sqlite3_extended_result_codes(db_, 1);
  // Set before the first statement, because the switch to WAL and the BEGIN IMMEDIATE below can
  // both meet another bridge's lock.
  sqlite3_busy_timeout(db_, kBusyMs);
  try {
    // WAL lets a second bridge read while one writes; FULL syncs each commit,
    // so that a crash of the machine loses no count that was answered.
    Exec("PRAGMA journal_mode=WAL");
    // SQLite does not let this be changed inside a transaction, so it comes before Write.
    Exec("PRAGMA synchronous=FULL");
    std::string error;
    int version = 0;
    const bool made = Write(
        [&] {
          // A new file reads as 0. The version is read under the write lock, so two bridges
          // opening a new file set it up one after the other.
          Statement s(db_, "PRAGMA user_version");
          version = s.Step() ? static_cast<int>(s.Int(0)) : 0;
          if (version > kSchemaVersion) return;
          Exec(kSchema);
          Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
        },
        &error);
    if (!made) throw MemoryError(error);
    // For a newer file the function returned early and an empty transaction was committed, so
    // Write reports success and the version must be checked here.
    if (version > kSchemaVersion) throw MemoryError("made by a newer bridge");
  } catch (const MemoryError& e) {
    // The destructor does not run for a constructor that throws.
    sqlite3_close(db_);
    db_ = nullptr;
    throw MemoryError("cannot use " + path + ": " + e.what());
  }
}

TopicMemory::~TopicMemory() {
  sqlite3_close(db_);
}

void TopicMemory::Exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string why = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw MemoryError(why);
  }
}

bool TopicMemory::Write(const std::function<void()>& change, std::string* error) {
  try {
    // IMMEDIATE takes the write lock first: what `change` reads cannot be
    // changed by another bridge before it writes.
    Exec("BEGIN IMMEDIATE");
  } catch (const MemoryError& e) {
    // Nothing has begun, so there is nothing to roll back. A Write called inside `change` also
    // ends here, as SQLite does not nest BEGIN; the outer transaction stays open.
    if (error) *error = e.what();
    return false;
  }
  try {
    change();
    Exec("COMMIT");
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
  }
  // A failed COMMIT may have rolled back already; the ROLLBACK is then a no-op.
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

std::optional<TopicRecord> TopicMemory::Find(int32_t id) {
  Statement s(db_, (std::string("SELECT ") + kTopicColumns + " FROM topics WHERE id = ?").c_str());
  s.Bind(1, int64_t{id});
  if (!s.Step()) return std::nullopt;
  TopicRecord record = ReadRecord(s);
  // The first statement still stands on its row, which keeps its read snapshot open, so the tags
  // come from the same state of the file.
  Statement tags(db_, "SELECT tag FROM topic_tags WHERE topic = ? ORDER BY tag");
  tags.Bind(1, int64_t{id});
  while (tags.Step()) record.tags.push_back(tags.Text(0));
  return record;
}

std::vector<TopicRecord> TopicMemory::All() {
  std::vector<TopicRecord> records;
  Statement s(db_, (std::string("SELECT ") + kTopicColumns + " FROM topics ORDER BY id").c_str());
  while (s.Step()) records.push_back(ReadRecord(s));
  Statement tags(db_, "SELECT topic, tag FROM topic_tags ORDER BY topic, tag");
  // Both results are sorted by topic, so one index moving forward is enough. With records 3 and 7
  // and tag rows for 3, 5 and 7, the row for 5 moves the index to 7 and is dropped.
  size_t at = 0;
  while (tags.Step()) {
    const int64_t topic = tags.Int(0);
    while (at < records.size() && records[at].id < topic) ++at;
    if (at < records.size() && records[at].id == topic) records[at].tags.push_back(tags.Text(1));
  }
  return records;
}

void TopicMemory::Put(const TopicRecord& r) {
  // REPLACE removes the old row and inserts a new one, so the caller must pass a complete record.
  Statement s(db_, (std::string("INSERT OR REPLACE INTO topics (") + kTopicColumns +
                    ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                       .c_str());
  s.Bind(1, int64_t{r.id})
      .Bind(2, r.title)
      .Bind(3, r.messages)
      .Bind(4, r.max_post_id)
      .Bind(5, r.highest_post_number)
      .Bind(6, r.posts_count)
      .Bind(7, r.last_posted_at)
      .Bind(8, r.confirmed_at)
      .Bind(9, r.category_id)
      .Bind(10, int64_t{r.visible ? 1 : 0})
      .Bind(11, r.etag)
      .Bind(12, r.last_modified)
      .Bind(13, r.validated_near)
      .Bind(14, r.read_at)
      .Run();
  Statement clear(db_, "DELETE FROM topic_tags WHERE topic = ?");
  clear.Bind(1, int64_t{r.id}).Run();
  // IGNORE lets a tag that stands twice in the record pass the primary key.
  Statement add(db_, "INSERT OR IGNORE INTO topic_tags (topic, tag) VALUES (?, ?)");
  for (const std::string& tag : r.tags) {
    add.Bind(1, int64_t{r.id}).Bind(2, tag).Run();
    add.Reset();
  }
}

void TopicMemory::SetConfirmed(int32_t id, std::optional<int64_t> at) {
  // An id that is not stored changes no row and raises no error.
  Statement s(db_, "UPDATE topics SET confirmed_at = ? WHERE id = ?");
  s.Bind(1, at).Bind(2, int64_t{id}).Run();
}

std::optional<int64_t> TopicMemory::Number(std::string_view key) {
  Statement s(db_, "SELECT number FROM meta WHERE key = ?");
  s.Bind(1, key);
  return s.Step() ? s.MaybeInt(0) : std::nullopt;
}

void TopicMemory::SetNumber(std::string_view key, std::optional<int64_t> value) {
  // The whole row is replaced, so the key's `text` becomes NULL, just as SetText clears `number`:
  // a key can hold one or the other.
  Statement s(db_, "INSERT OR REPLACE INTO meta (key, number) VALUES (?, ?)");
  s.Bind(1, key).Bind(2, value).Run();
}

std::string TopicMemory::Text(std::string_view key) {
  Statement s(db_, "SELECT text FROM meta WHERE key = ?");
  s.Bind(1, key);
  return s.Step() ? s.Text(0) : std::string();
}

void TopicMemory::SetText(std::string_view key, std::string_view value) {
  Statement s(db_, "INSERT OR REPLACE INTO meta (key, text) VALUES (?, ?)");
  s.Bind(1, key).Bind(2, value).Run();
}

bool TopicMemory::Listed(std::string_view kind, std::string_view name) {
  Statement s(db_, "SELECT 1 FROM listed WHERE kind = ? AND name = ?");
  s.Bind(1, kind).Bind(2, name);
  return s.Step();
}

void TopicMemory::AddListed(std::string_view kind, std::string_view name) {
  Statement s(db_, "INSERT OR IGNORE INTO listed (kind, name) VALUES (?, ?)");
  s.Bind(1, kind).Bind(2, name).Run();
}

std::string DefaultStateDir() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative XDG value is to be ignored, as the base directory rules say.
  if (state && state[0] == '/') return std::string(state) + "/niteglaz";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/state/niteglaz";
  return {};
}

std::string MemoryFileName(std::string_view forum) {
  const size_t scheme = forum.find("://");
  std::string rest(scheme == std::string_view::npos ? forum : forum.substr(scheme + 3));
  // Host names are alike in either case; a path is not.
  const size_t host_end = std::min(rest.find_first_of(":/"), rest.size());
  std::transform(
      rest.begin(), rest.begin() + static_cast<ptrdiff_t>(host_end), rest.begin(),
      [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  // '_' is left out on purpose: it then occurs only in hashed names, and the two forms cannot
  // meet.
  auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
  };
  if (rest.size() <= kLongestBareName && std::all_of(rest.begin(), rest.end(), plain)) {
    return "discourse-" + rest + ".sqlite";
  }
  // A port, a path or an unusual host: readable in part, told apart by a hash
  // of the whole after a '_' that no bare name holds.
  std::string name = "discourse-";
  for (const char c : std::string_view(rest).substr(0, kLongestReadable)) {
    name += plain(c) ? c : '_';
  }
  // The hash covers the uncut, unreplaced text: "a:1" and "a/1" both read "a_1" but differ here.
  const QByteArray hash =
      QCryptographicHash::hash(QByteArray(rest.data(), static_cast<qsizetype>(rest.size())),
                               QCryptographicHash::Sha256)
          .toHex()
          .left(16);
  return name + "_" + hash.toStdString() + ".sqlite";
}
