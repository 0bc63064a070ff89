// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <exception>
#include <memory>

#include "app/program_run.h"

class CListenerThread;
class Notices;
class THintWnd;
class TmainWnd;
namespace platform {
class StopSignal;
}  // namespace platform

// The application object: the program's run around its windows. It makes the
// main window and owns it, starts and stops the listener that polls the
// window's list, and ends the run in each way it can end: "Выход" (through the
// window's close handlers), a signal, the display connection gone, the message
// loop ended from outside. One exists at a time; the exit hook and the signal
// handler reach the program only through it.
class Application final : public ProgramRun {
 public:
  // Makes the main window, then runs its start-up handler: the files are
  // loaded and, unless the start-up asked for the end, the listener started.
  // An exception out of the handler is shown, and the window stays.
  Application();
  // Stops a listener still running (the close handlers never ran) before the
  // window and its data go; saves nothing.
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  TmainWnd& window() const { return *window_; }

  // The end of a run whose close handlers did not run (the display connection
  // broke, or the message loop was ended from outside): the listener is
  // stopped, its last answers still stored, and the list saved and freed as at
  // "Выход". Main thread only; nothing after a close or on the path where
  // start-up could not keep the settings. False if the listener did not end
  // within `listener_limit`; the list is saved all the same, and the caller
  // must end the process at once, since the listener may still use it.
  bool FinishUnclosed(std::chrono::milliseconds listener_limit);

  // ProgramRun, for the window's handlers.
  void StartListener() override;
  void StopListener() override;
  void SettingsSaved() override;
  void SaveAndFreePosts() override;
  bool PostsFreed() const override { return closed_; }

  // The other two windows, the post-ID dialog and the notice window, then the
  // message loop with the main window shown; at once over where start-up asked
  // for the end. They go with this object.
  void Exec();

  // The handler of SIGTERM, SIGINT and SIGHUP: the end runs as "Выход" does,
  // once the main window is made.
  static void EndOnSignal();
  // The exit hook: the toolkit ends the process with exit() when the display
  // connection breaks, and no close handler runs then.
  static void FinishAtExit();

  std::unique_ptr<CListenerThread> listener_thread;
  std::shared_ptr<platform::StopSignal> stop_signal;

 private:
  // Stops the listener as the exit does; false if it has not ended within `limit`.
  bool StopListenerWithin(std::chrono::milliseconds limit);

  std::unique_ptr<TmainWnd> window_;
  std::unique_ptr<THintWnd> hint_;    // HintWnd, once Exec made it
  std::unique_ptr<Notices> notices_;  // where the listener's notices go
  bool closed_ = false;               // under data_lock: the list is saved and freed
};

// Shows an exception in the standard error box; one of an unknown kind shows an
// empty message.
void ShowException(std::exception_ptr error);

// Runs the program: creates the three windows and the message loop. Returns the
// exit code, always 0.
int RunNiteglaz(int& argc, char** argv);
