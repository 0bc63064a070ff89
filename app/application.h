// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>

// The application object: an exception that escapes an event handler is shown
// in an error box, and the program goes on.
class Application : public QApplication {
 public:
  Application(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// Shows an exception in the standard error box; one of an unknown kind shows an
// empty message.
void ShowException(std::exception_ptr error);

// Runs the program: creates the three windows and the message loop. Returns the
// exit code, always 0.
int RunNiteglaz(int& argc, char** argv);
