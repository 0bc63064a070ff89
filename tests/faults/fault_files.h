#pragma once

// Files of the current directory, as the fault tests look at them.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace faults {

inline int64_t FileSize(const std::string& name) {
  std::error_code error;
  const auto size = std::filesystem::file_size(name, error);
  return error ? -1 : static_cast<int64_t>(size);
}

// Files of the current directory other than `expected` (temporary files left behind).
inline std::vector<std::string> OtherFiles(const std::vector<std::string>& expected) {
  std::vector<std::string> others;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) others.push_back(name);
  }
  return others;
}

}  // namespace faults
