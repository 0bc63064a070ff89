// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// A fresh folder that is the current directory for as long as the object lives.
class TempCurrentDir {
 public:
  TempCurrentDir() {
    old_ = std::filesystem::current_path();
    std::string pattern =
        (std::filesystem::temp_directory_path() / "niteglaz-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    std::filesystem::current_path(path_);
  }
  ~TempCurrentDir() {
    std::filesystem::current_path(old_);
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path old_;
  std::filesystem::path path_;
};
