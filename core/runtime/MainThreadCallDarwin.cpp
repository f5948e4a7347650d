#include "core/runtime/MainThreadCallDarwin.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <memory>
#include <utility>

#include "core/runtime/Logging.h"
#include "platform/MainQueue.h"

namespace oxshared {

// ---- the operation object ------------------------------------------------------------

MainThreadOperationObject MainThreadOperationObject::WithMainThreadOperation(MainThreadCall::Call operation) {
  MainThreadOperationObject object;
  object.m_mtOperation = std::move(operation);
  return object;
}

MainThreadOperationObject MainThreadOperationObject::WithMainThreadReturnOperation(
    MainThreadCall::ReturningCall operation) {
  MainThreadOperationObject object;
  object.m_mtrOperation = std::move(operation);
  return object;
}

void MainThreadOperationObject::start() {
  if (!m_mtOperation) return;
  // Emptied before it runs: a start from inside the operation does nothing.
  MainThreadCall::Call operation = std::move(m_mtOperation);
  m_mtOperation = nullptr;
  operation();
}

std::int32_t MainThreadOperationObject::startAndReturn() {
  if (!m_mtrOperation) return 0;
  MainThreadCall::ReturningCall operation = std::move(m_mtrOperation);
  m_mtrOperation = nullptr;
  return operation();
}

// ---- the main-thread call -------------------------------------------------------------

MainThreadCallDarwin::MainThreadCallDarwin(oxhelper::DeadlineTimerFactory timers)
    : m_mainThread(std::this_thread::get_id()), m_timers(std::move(timers)) {}

MainThreadCallDarwin::~MainThreadCallDarwin() = default;

bool MainThreadCallDarwin::DoIsMainThreadCurrent() const { return std::this_thread::get_id() == m_mainThread; }

void MainThreadCallDarwin::DoPost(Call call) {
  // The queue's block is the operation object itself: one heap object per hand-over.
  oxplatform::PostToMainQueue(MainThreadOperationObject::WithMainThreadOperation(std::move(call)));
}

void MainThreadCallDarwin::DoDispatch(Call call) {
  if (DoIsMainThreadCurrent()) {
    if (call) call();
    return;
  }
  DoPost(std::move(call));
}

void MainThreadCallDarwin::DoPostDelayed(Call call, std::uint32_t delayMilliseconds) {
  const oxhelper::DeadlineTimerFactory timers = m_timers;
  // The step runs on the main thread and arms a timer on the main queue; the
  // timer lives in its own handler until the handler has run.
  DoDispatch([timers, delayMilliseconds, call = std::move(call)]() mutable {
    std::shared_ptr<oxhelper::IDeadlineTimer> timer = oxhelper::MakeDeadlineTimer(oxplatform::MainQueue(), timers);
    oxhelper::IDeadlineTimer& armed = *timer;
    armed.AsyncWait(boost::posix_time::milliseconds(delayMilliseconds),
                    [timer = std::move(timer), operation = MainThreadOperationObject::WithMainThreadOperation(
                                                   std::move(call))](const boost::system::error_code& ec) mutable {
                      if (!ec) operation.start();
                    });
  });
}

void MainThreadCallDarwin::DoInvoke(Call call) {
  if (DoIsMainThreadCurrent()) {
    if (call) call();
    return;
  }
  if (!oxplatform::PerformOnMainThreadAndWait(MainThreadOperationObject::WithMainThreadOperation(std::move(call)))) {
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogText(L"MainThreadCall::Invoke: main loop stopped, call dropped", 300);
    }
  }
}

std::int32_t MainThreadCallDarwin::DoInvokeAndReturn(ReturningCall call) {
  if (DoIsMainThreadCurrent()) return call ? call() : 0;
  std::int32_t result = 0;
  // PerformOnMainThreadAndWait returns only after the block ran or was
  // released, so the block may write into this frame.
  auto operation = MainThreadOperationObject::WithMainThreadReturnOperation(std::move(call));
  if (!oxplatform::PerformOnMainThreadAndWait(
          [&result, operation = std::move(operation)]() mutable { result = operation.startAndReturn(); })) {
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogText(L"MainThreadCall::Invoke: main loop stopped, call dropped", 300);
    }
    return 0;
  }
  return result;
}

}  // namespace oxshared
