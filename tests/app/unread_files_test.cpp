// SPDX-License-Identifier: GPL-3.0-or-later
// What the user is told about a file that start-up found but could not read:
// why, and where its copy is, or what happens without one.

#include "app/unread_files.h"

#include <gtest/gtest.h>

namespace {

TEST(UnreadFiles, EachFileSaysWhyAndWhereItIsKept) {
  struct Case {
    UnreadFile posts, setup;
    QStringList lines;
  };
  const Case cases[] = {
      {{}, {}, {}},
      {{FileTrouble::kHeld, -1, "posts.dat.bak-20261222-101500"},
       {},
       {"posts.dat не прочитан (занят другой программой): сохранён как "
        "posts.dat.bak-20261222-101500"}},
      {{FileTrouble::kReadError, -1, ""},
       {},
       {"posts.dat не прочитан (ошибка чтения): копию сделать не удалось, файл не будет заменён"}},
      {{FileTrouble::kNoAccess, -1, ""},
       {FileTrouble::kWrongSize, 1984, "setup.dat.bak-20261222-101500-2"},
       {"posts.dat не прочитан (нет доступа): копию сделать не удалось, файл не будет заменён",
        "setup.dat не прочитан (неверный размер: 1984 байт): сохранён как "
        "setup.dat.bak-20261222-101500-2"}},
      {{FileTrouble::kNotAFile, -1, ""},
       {FileTrouble::kWrongSize, 1982, ""},
       {"posts.dat не прочитан (это не обычный файл): копию сделать не удалось, файл не будет "
        "заменён",
        "setup.dat не прочитан (неверный размер: 1982 байт): копию сделать не удалось, действуют "
        "настройки по умолчанию"}},
  };
  for (const Case& c : cases) {
    ForumData data;
    data.posts_unread = c.posts;
    data.setup_unread = c.setup;
    EXPECT_EQ(UnreadFileLines(data), c.lines);
  }
}

}  // namespace
