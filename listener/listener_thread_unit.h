#pragma once

#include <memory>

#include "core/forum_data.h"
#include "platform/stop_signal.h"
#include "platform/thread.h"

class HttpClient;

// The background thread that polls the checker for every watched post.
class CListenerThread : public platform::Thread {
 public:
  // `data` is the main window's shared data; `stop_signal` is the window's stop
  // signal, of which the listener keeps its own handle.
  CListenerThread(bool CreateSuspended, std::shared_ptr<platform::StopSignal> stop_signal,
                  TForumData& data);
  ~CListenerThread() override;

 protected:
  void Execute() override;

 private:
  void NotifyChange();

  std::unique_ptr<HttpClient> checker_client;
  std::shared_ptr<platform::StopSignal> stop_signal;
  SPostInfo* current = nullptr;
  bool changed = false;
  TForumData& data_;
};
