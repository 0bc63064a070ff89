// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#include "core/byte_order.h"
#include "core/files.h"
#include "core/text.h"
#include "support/file_bytes.h"
#include "support/folder.h"
#include "support/hold_file.h"
#include "support/temp_dir.h"

namespace {

// Exercises LoadPosts and SavePosts against a posts.dat built from 534-byte records, mostly inside
// a temporary current directory, because both calls take a ForumData and no path. MakePost
// supplies heap records for the list that is saved, while RecordBytes supplies raw images that go
// straight to disk, so reading can be tested without saving first. A ForumData carries state
// between calls: what LoadPosts found is noted in it, and a later SavePosts on the same object
// acts on that, so the order of load and save matters. The last test uses the list alone, without
// any file.
SPostInfo* MakePost(int32_t post_id, const std::string& title, int32_t replies = 3) {
  SPostInfo* post = NewPostInfo();
  SetField(post->title, title);
  SetField(post->session, "s" + std::to_string(post_id));
  post->forum_id = 5;
  post->post_id = post_id;
  post->replies = replies;
  post->last_request = 46000.5;
  return post;
}

// Encodes a stack record through EncodePostRecord, so the bytes have the on-disk layout without
// SavePosts being involved. The length is passed to the string explicitly because the image
// contains zero bytes.
std::string RecordBytes(int32_t post_id) {
  SPostInfo post;
  SetField(post.title, "title " + std::to_string(post_id));
  post.post_id = post_id;
  unsigned char image[kPostRecordSize];
  EncodePostRecord(post, image);
  return std::string(reinterpret_cast<char*>(image), kPostRecordSize);
}

class PostsFile : public ::testing::Test {
 protected:
  // Must stay above path: members are initialised in declaration order, and path is built from
  // dir.
  TempCurrentDir dir;
  ForumData data;
  std::string path = (dir / "posts.dat").string();
};

}  // namespace

TEST_F(PostsFile, SizeDecidesBeforeAnyRecordIsRead) {
  struct Case {
    size_t size;
    int code;
    size_t records;
  };
  // Below one record (0 to 533 bytes) the answer is kFileNothing; from 534 on, the size must be a
  // whole multiple of 534. So 1067 is refused, while 1068 gives two records.
  const Case cases[] = {{0, kFileNothing, 0},   {1, kFileNothing, 0},    {100, kFileNothing, 0},
                        {533, kFileNothing, 0}, {534, kFileOk, 1},       {535, kFileBadSize, 0},
                        {600, kFileBadSize, 0}, {1067, kFileBadSize, 0}, {1068, kFileOk, 2},
                        {5340, kFileOk, 10}};
  for (const Case& c : cases) {
    std::string bytes;
    while (bytes.size() < c.size) bytes += RecordBytes(static_cast<int32_t>(bytes.size()));
    bytes.resize(c.size);
    WriteBytes(path, bytes);
    // A new ForumData per case keeps the records of one case out of the count of the next.
    ForumData fresh;
    EXPECT_EQ(LoadPosts(fresh), c.code) << c.size << " bytes";
    EXPECT_EQ(fresh.post_list.size(), c.records) << c.size << " bytes";
  }
}

TEST_F(PostsFile, AMissingFileCannotBeOpened) {
  EXPECT_EQ(LoadPosts(data), kFileNoAccess);
  EXPECT_TRUE(data.post_list.empty());
}

TEST_F(PostsFile, FieldsLoadAtTheirOffsets) {
  unsigned char image[kPostRecordSize];
  std::memset(image, 'x', sizeof image);  // no zero byte in either text field
  // The three integers sit side by side after the 255-byte title: forum_id at 255, post_id at 259,
  // replies at 263. Negative, zero and minimum values show that loading does not filter them.
  PutInt32(image + 255, -7);
  PutInt32(image + 259, 0);
  PutInt32(image + 263, INT32_MIN);
  PutDouble(image + 522, 45678.25);
  PutUint32(image + 530, 0xDEADBEEF);  // a pointer from some earlier run
  WriteBytes(path, std::string(reinterpret_cast<char*>(image), sizeof image));

  ASSERT_EQ(LoadPosts(data), kFileOk);
  ASSERT_EQ(data.post_list.size(), 1u);
  const SPostInfo& post = *data.post_list.front();
  // A 255-byte field with no terminator still loads as 254 characters, the last byte being given
  // up for the zero.
  EXPECT_EQ(FieldText(post.title), std::string(254, 'x'));
  EXPECT_EQ(FieldText(post.session), std::string(254, 'x'));
  EXPECT_EQ(post.forum_id, -7);
  EXPECT_EQ(post.post_id, 0);
  EXPECT_EQ(post.replies, INT32_MIN);
  EXPECT_EQ(post.last_request, 45678.25);
  // The four stored pointer bytes are not taken over; a loaded record starts without a row.
  EXPECT_EQ(post.list_item, nullptr);
}

TEST_F(PostsFile, SavedRecordsAreExactAndRoundTripByteForByte) {
  data.post_list = {MakePost(1, "один"), MakePost(2, std::string(300, 't')), MakePost(3, "")};
  // A made-up address that is never followed here; it exists so that the check at offset 530 can
  // show zero being written instead.
  data.post_list.back()->list_item = reinterpret_cast<PostRow*>(0x1234);
  data.posts_file_read = true;
  ASSERT_EQ(SavePosts(data), kFileOk);

  const std::string bytes = ReadBytes(path);
  // Three records of 534 bytes, with no header or trailer.
  ASSERT_EQ(bytes.size(), 1602u);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(GetInt32(p + kPostRecordSize * k + 259), static_cast<int32_t>(k + 1))
        << "records keep list order";
    EXPECT_EQ(GetUint32(p + kPostRecordSize * k + 530), 0u) << "no pointer on disk";
  }
  // The second record starts at 534, and its 300-character title was cut to 254 plus a zero byte.
  EXPECT_EQ(std::string(bytes.data() + 534, 255), std::string(254, 't') + '\0');
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Loading into a separate object and saving it again must give identical bytes, so nothing in a
  // record may depend on memory contents or on the run.
  ForumData again;
  ASSERT_EQ(LoadPosts(again), kFileOk);
  ASSERT_EQ(SavePosts(again), kFileOk);
  EXPECT_EQ(ReadBytes(path), bytes);
}

// Held by another process: neither read nor replaced, but a copy is kept at
// once (read without the lock), under a name that no later save takes.
TEST_F(PostsFile, FileHeldByAnotherProcessCannotBeOpenedButIsKept) {
  WriteBytes(path, RecordBytes(1));
  FileHeldByOtherProcess other(path);
  // Without the lock really in place, the checks below would prove nothing.
  ASSERT_TRUE(other.held());
  EXPECT_EQ(LoadPosts(data), kFileNoAccess);
  EXPECT_EQ(data.posts_unread.why, FileTrouble::kHeld);
  ASSERT_EQ(Backups("posts.dat"), std::vector<std::string>{data.posts_unread.kept_as});
  EXPECT_EQ(ReadBytes(data.posts_unread.kept_as), RecordBytes(1));
  data.post_list.push_back(MakePost(9, "x"));
  // The list is not empty, so this save would write if it could; the refusal must leave the old
  // record in place.
  EXPECT_EQ(SavePosts(data), kFileNoAccess);
  EXPECT_EQ(ReadBytes(path), RecordBytes(1));
}

TEST_F(PostsFile, EmptyListEmptiesOnlyAFileThatWasReadOrAbsent) {
  // Read whole, then every post removed: the file is emptied.
  WriteBytes(path, RecordBytes(1));
  ASSERT_EQ(LoadPosts(data), kFileOk);
  // Clearing the list does not free the records it points to, so they are deleted first.
  for (SPostInfo* p : data.post_list) delete p;
  data.post_list.clear();
  // Both halves of this test return kFileNothing from SavePosts, so the code alone does not tell
  // whether the file was emptied. The bytes on disk do.
  EXPECT_EQ(SavePosts(data), kFileNothing);
  EXPECT_EQ(ReadBytes(path), "");

  // Unreadable (wrong size): an exit with nothing loaded leaves it alone.
  const std::string damaged = RecordBytes(1) + "tail";
  WriteBytes(path, damaged);
  ForumData other;
  ASSERT_EQ(LoadPosts(other), kFileBadSize);
  EXPECT_EQ(SavePosts(other), kFileNothing);
  EXPECT_EQ(ReadBytes(path), damaged);
}

TEST_F(PostsFile, AnUnreadableFileIsKeptAtOnceAndThenReplaced) {
  // 534 + 100 = 634 bytes: one good record and part of another, so the size is no multiple of 534
  // and nothing is loaded.
  const std::string damaged = RecordBytes(1) + RecordBytes(2).substr(0, 100);
  WriteBytes(path, damaged);
  ASSERT_EQ(LoadPosts(data), kFileBadSize);
  EXPECT_EQ(data.posts_unread.why, FileTrouble::kWrongSize);
  EXPECT_EQ(data.posts_unread.size, static_cast<int64_t>(damaged.size()));
  ASSERT_EQ(Backups("posts.dat"), std::vector<std::string>{data.posts_unread.kept_as});
  EXPECT_EQ(ReadBytes(data.posts_unread.kept_as), damaged);
  data.post_list.push_back(MakePost(7, "new"));
  ASSERT_EQ(SavePosts(data), kFileOk);
  EXPECT_EQ(ReadBytes(path).size(), 534u);
  // The second save replaces a file this program wrote itself, so it must not add another backup
  // or touch the first.
  ASSERT_EQ(SavePosts(data), kFileOk);
  EXPECT_EQ(Backups("posts.dat").size(), 1u) << "only the file that was not read is kept";
  EXPECT_EQ(ReadBytes(data.posts_unread.kept_as), damaged);
}

TEST_F(PostsFile, FailedWriteLeavesTheOldFileWhole) {
  data.post_list = {MakePost(1, "a"), MakePost(2, "b")};
  data.posts_file_read = true;
  ASSERT_EQ(SavePosts(data), kFileOk);
  const std::string before = ReadBytes(path);
  // Grows the list from 2 to 19 records, 10146 bytes, well past the limit set below; the limit is
  // crossed inside the fourth record.
  for (int i = 3; i < 20; ++i) data.post_list.push_back(MakePost(i, "more"));

  // A child whose files may not grow past 2000 bytes: the save fails midway.
  pid_t pid = fork();
  if (pid == 0) {
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write fails
    // with an error that SavePosts can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{2000, 2000};
    setrlimit(RLIMIT_FSIZE, &limit);
    // Passes the result back as the exit status. _exit skips destructors and exit handlers, so the
    // child does not run the clean-up that belongs to the parent.
    _exit(SavePosts(data));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Tells a child that returned a code from one ended by a signal, whose exit status would mean
  // nothing.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kFileNoAccess);
  EXPECT_EQ(ReadBytes(path), before);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename(), "posts.dat") << "no temporary file is left behind";
  }
}

TEST_F(PostsFile, ASaveClearsAwayOnlyTheTempFilesOfKilledSaves) {
  const std::string dead = (dir / ".posts.dat.tmp-abc123").string();
  const std::string live = (dir / ".posts.dat.tmp-xyz789").string();
  const std::string users = (dir / "posts.dat.backup").string();
  // All three hold the same byte, so what sets them apart is their name and whether another
  // process holds them.
  for (const auto& p : {dead, live, users}) WriteBytes(p, "x");
  FileHeldByOtherProcess writer(live);  // a save still running elsewhere
  ASSERT_TRUE(writer.held());
  data.post_list.push_back(MakePost(1, "a"));
  ASSERT_EQ(SavePosts(data), kFileOk);
  // The unheld temporary file goes, the held one stays because its save may still finish, and the
  // name without the temporary pattern is left alone.
  EXPECT_FALSE(std::filesystem::exists(dead));
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_TRUE(std::filesystem::exists(users));
}

TEST_F(PostsFile, LongListsLoadWholeAndInOrder) {
  // 1100 records come to 587400 bytes; the ids count up from 0, so a lost, repeated or swapped
  // record shows in the loop at the end.
  for (int32_t id = 0; id < 1100; ++id) data.post_list.push_back(MakePost(id, "t"));
  data.posts_file_read = true;
  ASSERT_EQ(SavePosts(data), kFileOk);
  ForumData loaded;
  ASSERT_EQ(LoadPosts(loaded), kFileOk);
  ASSERT_EQ(loaded.post_list.size(), 1100u);
  int32_t expected = 0;
  for (const SPostInfo* post : loaded.post_list) EXPECT_EQ(post->post_id, expected++);
}

// The listener trusts the removal count to know that a record it took is still
// where it was: every way a record can leave the list must count.
TEST(PostList, EveryWayOutOfTheListIsCounted) {
  // Records on the stack work here because the list holds plain pointers and does not delete what
  // leaves it.
  SPostInfo a, b, c;
  post_list posts{&a, &b};
  EXPECT_EQ(posts.removals(), 0u);
  posts.push_back(&c);
  posts.remove(nullptr);  // not in the list: nothing left it
  EXPECT_EQ(posts.removals(), 0u) << "appends and misses are not removals";
  posts.remove(&b);
  EXPECT_EQ(posts.removals(), 1u);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1], &c) << "the records behind move up";
  // Two records, a and c, leave at once, yet the count rises by one: it counts operations that
  // remove, not records. A reader should compare for change, not use the difference as a number of
  // records.
  posts = {&b};
  EXPECT_EQ(posts.removals(), 2u);
  posts.clear();
  EXPECT_EQ(posts.removals(), 3u);
  EXPECT_TRUE(posts.empty());
}
