// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Files of a folder as the tests look at them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The size of a file; -1 if it has none.
inline int64_t FileSize(const std::string& name) {
  std::error_code error;
  const auto size = std::filesystem::file_size(name, error);
  return error ? -1 : static_cast<int64_t>(size);
}

// What a path itself is (a link is not followed); a path that is not there fails the test.
inline struct stat Lstat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// The names in `dir`, sorted.
inline std::vector<std::string> FilesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Files of the current directory other than `expected` (temporary files left behind).
inline std::vector<std::string> OtherFiles(const std::vector<std::string>& expected) {
  std::vector<std::string> others;
  for (const std::string& name : FilesIn(".")) {
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) others.push_back(name);
  }
  return others;
}

// The backups of the file `name` of the current directory ("<name>.bak-<time>"),
// oldest first.
inline std::vector<std::string> Backups(const std::string& name) {
  std::vector<std::string> backups;
  const std::string prefix = name + ".bak-";
  for (const std::string& file : FilesIn(".")) {
    if (file.compare(0, prefix.size(), prefix) == 0) backups.push_back(file);
  }
  return backups;
}
