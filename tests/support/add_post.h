// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The add command driven as a user gives it, for every test that adds a post
// through the main window: its queries run in the background, so the test
// serves the event loop until the window takes commands again.

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>

#include "app/main.h"
#include "platform/thread.h"
#include "windows/postid_unit.h"

// Runs the main thread's share of the work (events, timers, the listener's
// hand-overs) until `done` holds or `guard` has passed. False if the guard ran out.
inline bool ServeUntil(const std::function<bool()>& done,
                       std::chrono::milliseconds guard = std::chrono::milliseconds(20000)) {
  const auto end = std::chrono::steady_clock::now() + guard;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    platform::CheckSynchronize();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// "Новый пост...", with the post-ID dialog answered: the number, the forum at
// `forum_index` of the list, the session, Ok. Returns as soon as the command
// waits for the checker (or has ended without asking it).
inline void StartAdd(TmainWnd& window, const QString& number, int forum_index,
                     const QString& session = QString()) {
  TPostIdWnd* dialog = PostIdWnd;
  QTimer::singleShot(0, dialog, [dialog, number, forum_index, session] {
    dialog->Edit1->setText(number);
    dialog->ComboBox1->setCurrentIndex(forum_index);
    dialog->Edit2->setText(session);
    dialog->Button1->click();
  });
  // A dialog that did not take the Ok would hold the test: give up on it.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, dialog, [dialog] { dialog->reject(); });
  guard.start(30000);
  window.BitBtn1Click();
}

// The whole add command; false if it had not ended after `guard`.
inline bool AddPost(TmainWnd& window, const QString& number, int forum_index,
                    const QString& session = QString(),
                    std::chrono::milliseconds guard = std::chrono::milliseconds(30000)) {
  StartAdd(window, number, forum_index, session);
  return ServeUntil([&window] { return !window.AddPending(); }, guard);
}
