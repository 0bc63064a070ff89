#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The current directory, then "/" unless it already ends with one, then `name`.
std::string PathInCurrentDir(const std::string& name);

// A file opened for reading with no sharing: while this object holds it, no other
// ExclusiveFile or AtomicFileWriter of any process can open it (non-blocking flock).
class ExclusiveFile {
 public:
  ExclusiveFile() = default;
  ~ExclusiveFile();
  ExclusiveFile(const ExclusiveFile&) = delete;
  ExclusiveFile& operator=(const ExclusiveFile&) = delete;

  // Opens an existing file. False when it is missing, not accessible or held.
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

// Replaces a file as a whole: the new contents go to a temporary file in the same
// folder, which Commit flushes and renames over the target. Until Commit succeeds
// the old file stays as it was; a writer destroyed without Commit leaves no trace.
class AtomicFileWriter {
 public:
  AtomicFileWriter() = default;
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Prepares the replacement of `path`, created for its owner only (0600). False
  // when the target is held by another ExclusiveFile/AtomicFileWriter or the
  // temporary file cannot be created.
  bool Create(const std::string& path);
  // Writes all `size` bytes; false on any failure or short write.
  bool Write(const void* data, size_t size);
  // Flushes the data to disk and puts the file in place of the target.
  bool Commit();
  void Abandon();

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  int target_fd_ = -1;  // holds the target's lock while we replace it
};

// True if `path` names an existing file (used to tell "missing" from "held").
bool FileExists(const std::string& path);

}  // namespace platform
