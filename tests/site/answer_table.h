// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The checker's count answers and what each of the two readers makes of them:
// one table, used both on the pure readers and through a real server.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "site/checker.h"

struct CountAnswerCase {
  std::string name;            // test name suffix
  std::string body;            // the answer body, byte for byte
  int32_t number;              // ParseIntDef(body, 0)
  std::optional<int32_t> add;  // the add command's reading (nullopt: no such post)
  CountChange listener;        // the listener's reading with a stored count of 0
  int32_t listener_store;      // what the listener stores (when it stores)
};

inline std::vector<CountAnswerCase> CountAnswerTable() {
  using C = CountChange;
  return {
      {"Digits", "12", 12, 12, C::kGrew, 12},
      {"LeadingSpaces", "   12", 12, 12, C::kGrew, 12},
      {"TrailingSpace", "12 ", 0, 0, C::kGone, 0},
      {"TrailingLineBreak", "12\n", 0, 0, C::kGone, 0},
      {"TrailingCrLf", "12\r\n", 0, 0, C::kGone, 0},
      {"LeadingLineBreak", "\n12", 0, 0, C::kGone, 0},
      {"LeadingTab", "\t12", 0, 0, C::kGone, 0},
      {"Plus", "+12", 12, 12, C::kGrew, 12},
      {"Minus", "-3", -3, -3, C::kNone, 0},
      {"HexDollar", "$1A", 26, 26, C::kGrew, 26},
      {"HexX", "x1A", 26, 26, C::kGrew, 26},
      {"HexBigX", "X1A", 26, 26, C::kGrew, 26},
      {"Hex0x", "0x1A", 26, 26, C::kGrew, 26},
      {"Hex0X", "0X1A", 26, 26, C::kGrew, 26},
      {"Letters", "abc", 0, 0, C::kGone, 0},
      {"JustOverMax", "2147483648", 0, 0, C::kGone, 0},
      {"FarOverMax", "99999999999", 0, 0, C::kGone, 0},
      {"Max", "2147483647", 2147483647, 2147483647, C::kGrew, 2147483647},
      {"Zero", "0", 0, 0, C::kGone, 0},
      {"Empty", "", 0, std::nullopt, C::kGone, 0},
      {"NulInside", std::string("7\0009", 3), 7, 7, C::kGrew, 7},  // "7", NUL, "9"
  };
}
