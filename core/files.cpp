// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/data_lock.h"
#include "core/text.h"
#include "platform/file.h"

namespace {
const char kPostsFile[] = "posts.dat";
const char kSetupFile[] = "setup.dat";

// Why a file that exists could not be opened, from the open's errno.
FileTrouble TroubleOpening(int error) {
  switch (error) {
    case EWOULDBLOCK:
      return FileTrouble::kHeld;
    case EACCES:
    case EPERM:
      return FileTrouble::kNoAccess;
    case EINVAL:  // not a regular file
    case EISDIR:
    case ELOOP:
    case ENXIO:
      return FileTrouble::kNotAFile;
    default:
      return FileTrouble::kReadError;
  }
}

// The last part of a path.
std::string FileName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void NoteUnread(UnreadFile& unread, FileTrouble why, int64_t size = -1) {
  unread.why = why;
  unread.size = size;
}

// Whether the unread file at `path` may be replaced now: a copy of it is kept,
// made now if need be, or it has gone meanwhile.
bool KeptBeforeReplacing(const std::string& path, UnreadFile& unread) {
  if (!unread.kept_as.empty()) return true;
  const std::string kept = platform::KeepBackup(path);
  if (kept.empty()) return errno == ENOENT;
  unread.kept_as = FileName(kept);
  return true;
}
}  // namespace

int LoadPosts(ForumData& window) {
  window.posts_file_read = false;
  window.posts_unread = UnreadFile();
  const std::string path = platform::PathInCurrentDir(kPostsFile);
  platform::ExclusiveFile file;
  if (!file.OpenExisting(path)) {
    const int error = errno;
    // No file at all is a fresh start; a file we cannot open must survive this run.
    if (path.empty()) return kFileNoAccess;
    if (!platform::FileExists(path)) {
      window.posts_file_read = true;
      return kFileNoAccess;
    }
    NoteUnread(window.posts_unread, TroubleOpening(error));
    KeptBeforeReplacing(path, window.posts_unread);
    return kFileNoAccess;
  }
  // What could not be read is kept at once, while it is as we found it.
  const auto unread = [&](FileTrouble why, int64_t size, int code) {
    file.Close();
    NoteUnread(window.posts_unread, why, size);
    KeptBeforeReplacing(path, window.posts_unread);
    return code;
  };
  const int64_t size = file.Size();
  if (size < 0) return unread(FileTrouble::kReadError, size, kFileBadSize);
  if (size < static_cast<int64_t>(kPostRecordSize)) {
    if (size == 0) {
      window.posts_file_read = true;
      return kFileNothing;
    }
    return unread(FileTrouble::kWrongSize, size, kFileNothing);
  }
  if (size % static_cast<int64_t>(kPostRecordSize) != 0) {
    return unread(FileTrouble::kWrongSize, size, kFileBadSize);
  }

  // Read in chunks of whole records; after a failed or short read, the records
  // read whole before it stay in the list.
  constexpr int64_t kChunkRecords = 512;
  std::vector<unsigned char> chunk(kChunkRecords * kPostRecordSize);
  int64_t left = size / static_cast<int64_t>(kPostRecordSize);
  window.post_list.reserve(window.post_list.size() + static_cast<size_t>(left));
  while (left > 0) {
    const int64_t want = std::min(left, kChunkRecords);
    const long got = file.Read(chunk.data(), static_cast<size_t>(want) * kPostRecordSize);
    const int64_t whole = got < 0 ? 0 : got / static_cast<long>(kPostRecordSize);
    for (int64_t k = 0; k < whole; ++k) {
      SPostInfo* post = NewPostInfo();
      DecodePostRecord(
          *reinterpret_cast<const unsigned char(*)[kPostRecordSize]>(&chunk[k * kPostRecordSize]),
          *post);
      window.post_list.push_back(post);
    }
    if (whole != want) return unread(FileTrouble::kReadError, size, kFileBadSize);
    left -= want;
  }
  window.posts_file_read = true;
  return kFileOk;
}

int SavePosts(ForumData& window) {
  size_t count;
  {
    std::lock_guard lock(data_lock);
    count = window.post_list.size();
  }
  const std::string path = platform::PathInCurrentDir(kPostsFile);
  if (count == 0 && !window.posts_file_read) return kFileNothing;
  // A file this run could not read is replaced only once a copy of it is kept
  // under a name of its own: else a list that never saw it would take its place.
  if (!window.posts_file_read && !KeptBeforeReplacing(path, window.posts_unread)) {
    return kFileNoAccess;
  }

  platform::AtomicFileWriter writer;
  if (!writer.Create(path)) return kFileNoAccess;
  {
    std::lock_guard lock(data_lock);
    std::vector<unsigned char> images(window.post_list.size() * kPostRecordSize);
    unsigned char* out = images.data();
    for (const SPostInfo* post : window.post_list) {
      EncodePostRecord(*post, *reinterpret_cast<unsigned char(*)[kPostRecordSize]>(out));
      out += kPostRecordSize;
    }
    if (!writer.Write(images.data(), images.size())) return kFileNoAccess;
  }
  if (!writer.Commit()) return kFileNoAccess;
  window.posts_file_read = true;
  return count == 0 ? kFileNothing : kFileOk;
}

int LoadSetup(ForumData& window, SetupGrid& grid) {
  window.setup_unread = UnreadFile();
  const std::string path = platform::PathInCurrentDir(kSetupFile);
  platform::ExclusiveFile file;
  if (!file.OpenExisting(path)) {
    const int error = errno;
    if (!path.empty() && platform::FileExists(path)) {
      NoteUnread(window.setup_unread, TroubleOpening(error));
    }
    return kFileNoAccess;
  }
  const int64_t file_size = file.Size();
  if (file_size != static_cast<int64_t>(kSetupRecordSize)) {
    window.setup_file_damaged = true;
    NoteUnread(window.setup_unread,
               file_size < 0 ? FileTrouble::kReadError : FileTrouble::kWrongSize, file_size);
    return kFileBadSize;
  }
  unsigned char image[kSetupRecordSize];
  if (file.Read(image, sizeof image) != static_cast<long>(sizeof image)) {
    window.setup_file_damaged = true;
    NoteUnread(window.setup_unread, FileTrouble::kReadError, file_size);
    return kFileBadSize;
  }
  file.Close();
  window.setup_file_damaged = false;

  SSetupInfo& setup = window.SSetupInfo;
  DecodeSetupRecord(image, setup);
  for (int row = 1; row <= kSetupRows; ++row) {
    size_t size = 0;
    if (char* field = SetupRowField(setup, row, &size)) field[size - 1] = '\0';
  }
  std::lock_guard lock(data_lock);
  for (int row = 1; row <= kSetupRows; ++row) {
    size_t size = 0;
    if (const char* field = SetupRowField(setup, row, &size)) {
      grid.SetRowValue(row, std::string(field, strnlen(field, size)));
    } else {
      grid.SetRowValue(row, SignedText(setup.interval_sec));
    }
  }
  return kFileOk;
}

void CopyGridToSetup(const SetupGrid& grid, SSetupInfo& setup) {
  for (int row = 1; row <= kSetupRows; ++row) {
    size_t size = 0;
    if (char* field = SetupRowField(setup, row, &size)) {
      SetField(field, size, Trim(grid.RowValue(row)));
    } else {
      setup.interval_sec = ParseIntDef(grid.RowValue(row), 300);
    }
  }
}

int SaveSetup(ForumData& window, SetupGrid& grid) {
  {
    std::lock_guard lock(data_lock);
    CopyGridToSetup(grid, window.SSetupInfo);
  }
  const std::string path = platform::PathInCurrentDir(kSetupFile);
  platform::AtomicFileWriter writer;
  if (!writer.Create(path)) return kFileNoAccess;
  bool written;
  {
    std::lock_guard lock(data_lock);
    unsigned char image[kSetupRecordSize];
    EncodeSetupRecord(window.SSetupInfo, image);
    written = writer.Write(image, sizeof image);
  }
  if (!written) return kFileNoAccess;
  // The settings are replaced even where no copy can be kept (a folder we may
  // not write): without them the program cannot run at all.
  if (window.setup_file_damaged) KeptBeforeReplacing(path, window.setup_unread);
  if (!writer.Commit()) return kFileNoAccess;
  window.setup_file_damaged = false;
  return kFileOk;
}
