// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace platform {

// Stored and wire text is cp1251 bytes; the screen is Unicode. The conversion is
// ICU's: byte 0x98, unassigned in cp1251, reads as U+0098 and writes back as 0x98.
// Decoding stops at nothing: a NUL byte becomes U+0000.
QString FromCp1251(std::string_view bytes);
// A character that cp1251 cannot hold becomes "?".
std::string ToCp1251(const QString& text);
// The program's own UTF-8 texts in cp1251.
std::string Utf8ToCp1251(std::string_view utf8);

}  // namespace platform
