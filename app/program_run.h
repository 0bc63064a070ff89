// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the main window's handlers ask of the run around it: the listener that
// polls its list, and the end of that list. The application object answers;
// the window knows it only through this, so that the window's code has no
// listener, stop signal or end of its own.
class ProgramRun {
 public:
  // The start-up's last step: the stop signal, then the listener, started.
  virtual void StartListener() = 0;
  // The exit's wait: the listener is told to stop, and its last hand-overs are
  // served until it has ended.
  virtual void StopListener() = 0;
  // New settings are in force: the listener's wait between passes ends now.
  virtual void SettingsSaved() = 0;
  // The close: posts.dat written, then the records freed.
  virtual void SaveAndFreePosts() = 0;
  // Whether SaveAndFreePosts has run: the list is gone from memory, and a
  // save would empty the file.
  virtual bool PostsFreed() const = 0;

 protected:
  ~ProgramRun() = default;
};
