// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cp1251.h"

#include <QList>
#include <QStringDecoder>
#include <QStringEncoder>

namespace platform {

namespace {

// Every cp1251 byte stands for one UTF-16 unit; the table is read off the codec
// once, because opening a converter per text cost more than the rest of a row.
struct DecodeTable {
  DecodeTable() {
    char all[256];
    for (int b = 0; b < 256; ++b) all[b] = static_cast<char>(b);
    QString decoded = QStringDecoder("windows-1251").decode(QByteArrayView(all, 256));
    valid = decoded.size() == 256;
    for (int b = 0; valid && b < 256; ++b) units[b] = decoded[b];
  }
  QChar units[256];
  bool valid = false;
};

}  // namespace

QString FromCp1251(std::string_view bytes) {
  static const DecodeTable table;
  if (!table.valid) {
    return QStringDecoder("windows-1251")
        .decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  }
  QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  QChar* out = text.data();
  for (unsigned char b : bytes) *out++ = table.units[b];
  return text;
}

std::string ToCp1251(const QString& text) {
  QStringEncoder encoder("windows-1251");
  QByteArray out = encoder.encode(text);
  // ICU writes SUB (0x1A) for what it cannot hold; we want "?". When the text
  // itself holds U+001A, go code point by code point to tell the two apart.
  if (!out.contains('\x1a')) return out.toStdString();
  if (!text.contains(QChar(0x1a))) return out.replace('\x1a', '?').toStdString();
  std::string result;
  for (char32_t cp : text.toUcs4()) {
    if (cp == 0x1a) {
      result += '\x1a';
      continue;
    }
    QByteArray one = QStringEncoder("windows-1251").encode(QString::fromUcs4(&cp, 1));
    result += (one.size() == 1 && one[0] != '\x1a') ? one.toStdString() : std::string("?");
  }
  return result;
}

std::string Utf8ToCp1251(std::string_view utf8) {
  return ToCp1251(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

}  // namespace platform
