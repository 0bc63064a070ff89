// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// Little-endian numbers at any offset of a file image, byte by byte.
inline void PutUint32(unsigned char* p, uint32_t v) {
  // The shifts make the result independent of the machine's own order: 0x01020304 is stored as 04
  // 03 02 01.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline uint32_t GetUint32(const unsigned char* p) {
  uint32_t v = 0;
  // Widened before the shift, since a byte would otherwise become a signed int, which 0x80 << 24
  // does not fit.
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}
inline void PutInt32(unsigned char* p, int32_t v) {
  PutUint32(p, static_cast<uint32_t>(v));
}
inline int32_t GetInt32(const unsigned char* p) {
  return static_cast<int32_t>(GetUint32(p));
}
inline void PutDouble(unsigned char* p, double v) {
  // The bits are copied unchanged, so -0.0 and infinities come back as they were.
  uint64_t bits = std::bit_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(bits >> (8 * i));
}
inline double GetDouble(const unsigned char* p) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(p[i]) << (8 * i);
  return std::bit_cast<double>(bits);
}
