// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/unread_files.h"

namespace {

QString Reason(const UnreadFile& unread) {
  switch (unread.why) {
    case FileTrouble::kHeld:
      return QStringLiteral("занят другой программой");
    case FileTrouble::kNoAccess:
      return QStringLiteral("нет доступа");
    case FileTrouble::kNotAFile:
      return QStringLiteral("это не обычный файл");
    case FileTrouble::kWrongSize:
      return QStringLiteral("неверный размер: %1 байт").arg(unread.size);
    case FileTrouble::kReadError:
    case FileTrouble::kNone:
      break;
  }
  return QStringLiteral("ошибка чтения");
}

QString Line(const char* name, const UnreadFile& unread, const QString& without_copy) {
  const QString head = QStringLiteral("%1 не прочитан (%2): ").arg(name, Reason(unread));
  if (!unread.kept_as.empty()) {
    return head + QStringLiteral("сохранён как ") + QString::fromLocal8Bit(unread.kept_as);
  }
  return head + without_copy;
}

}  // namespace

QStringList UnreadFileLines(const ForumData& data) {
  QStringList lines;
  if (data.posts_unread.why != FileTrouble::kNone) {
    lines << Line("posts.dat", data.posts_unread,
                  QStringLiteral("копию сделать не удалось, файл не будет заменён"));
  }
  if (data.setup_unread.why != FileTrouble::kNone) {
    lines << Line("setup.dat", data.setup_unread,
                  QStringLiteral("копию сделать не удалось, действуют настройки по умолчанию"));
  }
  return lines;
}
