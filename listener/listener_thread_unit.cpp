#include "listener/listener_thread_unit.h"
#include "site/http_client.h"
CListenerThread::CListenerThread(bool CreateSuspended, std::shared_ptr<platform::StopSignal> signal,
                                 TForumData& data)
    : platform::Thread(true), stop_signal(std::move(signal)), data_(data) {
  (void)CreateSuspended;
}
CListenerThread::~CListenerThread() { WaitFor(); }
void CListenerThread::Execute() {
  stop_signal->Acquire();
  stop_signal->Release();
}
void CListenerThread::NotifyChange() {}
