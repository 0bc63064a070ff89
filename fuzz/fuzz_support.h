// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the fuzz targets share: a failed check that every harness reports as a
// crash, a folder of their own for the loaders, which read the current
// directory, and a reading of UTF-8 of their own.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace fuzz {

[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}
inline void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

// A folder made on first use (in memory where /dev/shm allows) and removed at exit.
inline const std::string& FolderPath() {
  // Never destroyed: the exit handler below still needs it.
  static const std::string* path = [] {
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : tmp ? tmp : "/tmp";
    std::string pattern = base + "/niteglaz-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp");
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(FolderPath(), ignored);
    });
    return new std::string(pattern);
  }();
  return *path;
}

// The folder is the current directory while this lives; then the old one is
// back, so that the fuzzer's own files land where it was started.
class InFolder {
 public:
  InFolder() : back_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (back_ < 0 || ::chdir(FolderPath().c_str()) != 0) Fail("chdir into the fuzz folder");
  }
  ~InFolder() {
    if (::fchdir(back_) != 0) Fail("fchdir back");
    ::close(back_);
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  int back_;
};

inline void WriteFile(const char* name, const uint8_t* data, size_t size) {
  std::FILE* file = std::fopen(name, "wb");
  if (!file) Fail("create the input file");
  if (size != 0 && std::fwrite(data, 1, size, file) != size) Fail("write the input file");
  if (std::fclose(file) != 0) Fail("close the input file");
}

// Whether `text` is well-formed UTF-8: no stray or missing continuation
// bytes, no overlong forms, no surrogates, nothing above U+10FFFF.
inline bool ValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t cp = 0;
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
      cp = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      cp = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      cp = b & 0x07u;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    if ((length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

inline std::string ReadFile(const char* name) {
  std::string bytes;
  std::FILE* file = std::fopen(name, "rb");
  if (!file) return bytes;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  std::fclose(file);
  return bytes;
}

}  // namespace fuzz
