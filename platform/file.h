// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The current directory, then "/" unless it already ends with one, then `name`.
// Empty when the current directory has no name (it was removed while we ran):
// nothing may then be opened or created in its place, least of all at "/".
std::string PathInCurrentDir(const std::string& name);

// A file opened for reading with no sharing: while this object holds it, no other
// ExclusiveFile or AtomicFileWriter of any process can open it (non-blocking flock).
// Only regular files are opened, and the open never waits (a FIFO would).
class ExclusiveFile {
 public:
  ExclusiveFile() = default;
  ~ExclusiveFile();
  ExclusiveFile(const ExclusiveFile&) = delete;
  ExclusiveFile& operator=(const ExclusiveFile&) = delete;

  // Opens an existing regular file. False when it is missing, of another kind,
  // not accessible or held.
  bool OpenExisting(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  // The file's size, or -1 on failure.
  int64_t Size() const;
  // Reads up to `size` bytes, retrying short reads; the count read, or -1 on failure.
  long Read(void* buffer, size_t size);
  void Close();

 private:
  int fd_ = -1;
};

// Replaces a file as a whole, leaving what the user set up around it as it was.
//
// A symlink is followed and its target saved; the link stays. Where it can, the
// writer replaces atomically: the new contents go to a temporary file in the
// target's folder, which gets the old file's owner, group and mode and which
// Commit flushes and renames over the target, so that until then the old file
// stays whole. Where that would change the file's identity or metadata (more
// than one hard link, an owner or group the process may not give, a folder it
// may not write), the file is rewritten in place instead. New files are created
// for their owner only (0600). A writer destroyed without Commit leaves no trace.
class AtomicFileWriter {
 public:
  AtomicFileWriter() = default;
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Prepares the replacement of `path`. False, with nothing changed, when the
  // target is held by another ExclusiveFile/AtomicFileWriter, is not a regular
  // file, may not be written by this process as its permission bits say (root
  // included: a file that nobody may write stays so), or cannot be written at all.
  bool Create(const std::string& path);
  // Takes all `size` bytes; false on any failure or short write.
  bool Write(const void* data, size_t size);
  // Flushes the data to disk and puts it in place of the target. In place, a
  // write that fails half way (EIO, ENOSPC, a short write) is undone: the old
  // contents, read before the first byte changed, are written back. A flushed
  // copy of them is kept beside the file meanwhile where the folder allows it;
  // if writing them back fails too, that copy stays as a backup (see
  // KeepBackup) and kept_as() names it.
  bool Commit();
  void Abandon();
  // The backup that a failed in-place write left, or empty.
  const std::string& kept_as() const { return kept_as_; }

 private:
  bool StartInPlace();
  bool CommitInPlace();
  void DropTemp();

  std::string target_;  // the file itself, symlinks resolved
  std::string temp_;
  int fd_ = -1;         // the temporary file, or the target itself when in place
  int target_fd_ = -1;  // holds the target's lock while we replace it
  bool in_place_ = false;
  std::vector<char> pending_;  // in place: written only at Commit
  std::string kept_as_;
};

// True if `path` names an existing file (used to tell "missing" from "held").
bool FileExists(const std::string& path);

// Keeps a copy of the regular file at `path`, as it is now, beside it under a
// name of its own that no save and no later backup replaces:
// "<path>.bak-YYYYMMDD-HHMMSS", or with "-2", "-3", ... after it when that is
// taken. The copy is whole and flushed before it gets its name, and readable
// by its owner only (a copy made by root goes to the file's owner). The file's
// lock is not taken: one that another process holds can still be kept. Then
// each older backup of `path` goes once kKeptBackups newer ones at least as
// large as it exist, so that a short list never pushes out a long one.
// Returns the copy's path, or empty with errno set (ENOENT: no file to keep).
std::string KeepBackup(const std::string& path);
constexpr int kKeptBackups = 3;

}  // namespace platform
