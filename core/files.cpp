// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/files.h"

#include <algorithm>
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
}  // namespace

int LoadPosts(ForumData& window) {
  window.posts_file_read = false;
  const std::string path = platform::PathInCurrentDir(kPostsFile);
  platform::ExclusiveFile file;
  if (!file.OpenExisting(path)) {
    // No file at all is a fresh start; a file we cannot open must survive this run.
    window.posts_file_read = !path.empty() && !platform::FileExists(path);
    return kFileNoAccess;
  }
  const int64_t size = file.Size();
  if (size < 0) return kFileBadSize;
  if (size < static_cast<int64_t>(kPostRecordSize)) {
    window.posts_file_read = size == 0;
    return kFileNothing;
  }
  if (size % static_cast<int64_t>(kPostRecordSize) != 0) return kFileBadSize;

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
    if (whole != want) return kFileBadSize;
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
  // This run could not read the file: keep it, so that the user can still recover
  // it. A backup that cannot be made does not stop the save of the list itself.
  if (!window.posts_file_read) writer.KeepOldAs(path + ".bak");
  if (!writer.Commit()) return kFileNoAccess;
  window.posts_file_read = true;
  return count == 0 ? kFileNothing : kFileOk;
}

int LoadSetup(ForumData& window, SetupGrid& grid) {
  const std::string path = platform::PathInCurrentDir(kSetupFile);
  platform::ExclusiveFile file;
  if (!file.OpenExisting(path)) return kFileNoAccess;
  if (file.Size() != static_cast<int64_t>(kSetupRecordSize)) {
    window.setup_file_damaged = true;
    return kFileBadSize;
  }
  unsigned char image[kSetupRecordSize];
  if (file.Read(image, sizeof image) != static_cast<long>(sizeof image)) {
    window.setup_file_damaged = true;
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
  if (window.setup_file_damaged) writer.KeepOldAs(path + ".bak");
  if (!writer.Commit()) return kFileNoAccess;
  window.setup_file_damaged = false;
  return kFileOk;
}
