// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The program's own main window and files, driven the way a user and the
// system would drive them, for the tests that run the window in their own
// process.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/main.h"
#include "core/files.h"
#include "core/text.h"
#include "listener/listener_thread_unit.h"
#include "platform/cp1251.h"
#include "platform/message_box.h"
#include "platform/stop_signal.h"
#include "platform/thread.h"
#include "site/http_client.h"
#include "support/add_post.h"
#include "support/file_bytes.h"
#include "support/main_window.h"
#include "support/post_table.h"
#include "support/settings.h"
#include "windows/hint_unit.h"
#include "windows/postid_unit.h"

// Short limits, so that a server that never answers costs seconds.
inline const HttpLimits kTestLimits{std::chrono::milliseconds(1000),
                                    std::chrono::milliseconds(2000), std::size_t{1} << 20};

inline const QString kCannotConnect = QStringLiteral("Невозможно подключиться к сайту форума!");
inline const QString kNoSuchPost = QStringLiteral("Пост с таким ID не существует!");
inline const QString kDiskError = QStringLiteral("Ошибка записи на диск");

// The default settings with the checker at `checker_url`, and a forum address.
inline SSetupInfo TestSetup(const std::string& checker_url, int32_t interval_sec) {
  return DefaultSetup({{kCheckerUrlRow, checker_url},
                       {kIntervalRow, std::to_string(interval_sec)},
                       {kForumUrlRow, kTestForumUrl}});
}

// setup.dat in the current directory, written as the program writes it.
inline void WriteSetupFile(const SSetupInfo& setup) {
  unsigned char image[kSetupRecordSize];
  EncodeSetupRecord(setup, image);
  WriteBytes("setup.dat", std::string(reinterpret_cast<char*>(image), sizeof image));
}

inline SPostInfo* MakePost(int32_t post_id, int32_t replies = 0) {
  SPostInfo* post = NewPostInfo();
  post->post_id = post_id;
  post->forum_id = 3;
  post->replies = replies;
  post->last_request = 45000.5;
  SetField(post->title, "[" + std::to_string(post_id) + "]");
  return post;
}

// The bytes of posts.dat holding these posts, in order.
inline std::string PostsImage(const std::vector<int32_t>& post_ids, int32_t replies = 0) {
  std::string bytes;
  for (int32_t id : post_ids) {
    std::unique_ptr<SPostInfo> post(MakePost(id, replies));
    unsigned char image[kPostRecordSize];
    EncodePostRecord(*post, image);
    bytes.append(reinterpret_cast<char*>(image), sizeof image);
  }
  return bytes;
}

// The main window with its post-ID dialog and its run, made as the program
// makes them, in the current directory, with every message box caught.
class Program {
 public:
  Program() {
    exit_requested = false;
    platform::SetMessageBoxHook([this](const QString& text) { messages << text; });
    app_ = std::make_unique<Application>();
    PostIdWnd = new TPostIdWnd(&app_->window());  // a child: it goes with the window
  }
  ~Program() {
    app_.reset();
    PostIdWnd = nullptr;
    platform::SetMessageBoxHook(nullptr);
    exit_requested = false;
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  TmainWnd& window() { return app_->window(); }
  TmainWnd* operator->() { return &app_->window(); }
  Application& app() { return *app_; }
  MainWindowControls ui() const { return MainWindowControls(app_->window()); }

  // The add command for `post_id` as the user gives it: "Новый пост...", the
  // number, the forum at `forum_index` of the list, the session, Ok; until it
  // has ended.
  void Add(int32_t post_id, const QString& session = QString(), int forum_index = 0) {
    EXPECT_TRUE(AddPost(window(), QString::number(post_id), forum_index, session))
        << "the add command did not end";
  }

  // Row `row` selected, then "Удалить пост".
  void Delete(int row) {
    SelectRow(*ui().ListView1, row);
    window().BitBtn2Click();
  }

  // "Выход" from the tray menu.
  void Exit() {
    window().N1Click();
    QCoreApplication::processEvents();
  }

  // Ends the window's own listener, whose client has the program's long time
  // limits, where a test needs a window that asks the checker nothing by itself.
  void StopListener() {
    if (!app_->listener_thread) return;
    app_->listener_thread->Terminate();
    platform::AcquireServingSynchronize(*app_->stop_signal);
    app_->stop_signal->Release();
    app_->listener_thread->WaitFor();
  }

  int Rows() const { return RowCount(*ui().ListView1); }
  // The table row of the last post, or -1.
  int LastRow() const { return Rows() - 1; }
  QString Cell(int row, int column) const { return CellText(*ui().ListView1, row, column); }

  QStringList messages;

 private:
  std::unique_ptr<Application> app_;
};

// The start-up cannot write the settings it cannot read: the disk error, and no
// listener. Where there is no posts.dat, nothing would be asked of any server
// even if the start-up went wrong and ran with the default settings.
inline void ExpectDiskErrorAtStartUp() {
  Program program;
  EXPECT_EQ(program.messages, QStringList{kDiskError});
  EXPECT_TRUE(program->terminate_requested());
  EXPECT_EQ(program.app().listener_thread, nullptr);
}
