/*
 * Runs a body on a std::thread and keeps what that thread uses in a shared state. Start gives the
 * thread its own reference, so the state outlives the wrapper when the destructor detaches.
 * RequestStop only raises a flag: nothing interrupts a body that does not poll it.
 */
#include "core/runtime/CThread.h"

#include "core/runtime/Logging.h"
#include "core/runtime/ProcessQueries.h"

#include <boost/format.hpp>

namespace oxhelper {

CThread::CThread(std::function<void()> body) : state_(std::make_shared<ThreadState>()) {
  state_->body_ = std::move(body);
}

CThread::CThread(std::function<void(const ThreadState&)> body) : state_(std::make_shared<ThreadState>()) {
  state_->stateBody_ = std::move(body);
}

CThread::~CThread() {
  if (!thread_.joinable()) return;
  // A thread cannot join itself: join would throw, and an exception leaving a destructor ends the
  // process.
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

void CThread::Start() {
  // The thread stays joinable after its body has returned, so a finished wrapper does not run
  // again either.
  if (thread_.joinable()) return;
  std::shared_ptr<ThreadState> state = state_;
  thread_ = std::thread([state] {
    state->threadId_ = GetThreadId();
    // An exception that escapes the body would end the process.
    try {
      if (state->stateBody_) {
        auto body = state->stateBody_;
        body(*state);
      } else if (state->body_) {
        auto body = state->body_;
        body();
      }
    } catch (const std::exception& e) {
      LogException(L"CThread: thread body", e);
    } catch (...) {
      LogText(L"CThread: thread body threw an unknown exception", 300);
    }
  });
}

void CThread::RequestStop() { state_->stopFlag_ = 1; }

bool CThread::IsCurrentThread() const { return thread_.get_id() == std::this_thread::get_id(); }

void LogThreadName(const std::wstring& name) {
  if (GetLogLevel() <= 70) LogFormatted(boost::wformat(L"Thread: %1%") % name, 70);
}

}  // namespace oxhelper
