/*
 * Keeps the process-wide MainThreadCall in a slot guarded by a mutex and forwards the static
 * operations to it. Each forward works on its own shared copy from GetInstance, so the instance
 * outlives the call even if Install or Reset changes the slot meanwhile.
 */
#include "core/runtime/MainThreadCall.h"

#include <mutex>
#include <utility>

#include "core/runtime/Logging.h"

namespace oxshared {
namespace {

std::mutex g_mainThreadCallMutex;
std::shared_ptr<MainThreadCall> g_mainThreadCall;

void LogInstanceGone(const wchar_t* text) {
  if (oxhelper::GetLogLevel() <= 200) oxhelper::LogText(text, 200);
}

}  // namespace

std::shared_ptr<MainThreadCall> MainThreadCall::GetInstance() {
  std::lock_guard lock(g_mainThreadCallMutex);
  return g_mainThreadCall;
}

void MainThreadCall::Install(std::shared_ptr<MainThreadCall> instance) {
  {
    std::lock_guard lock(g_mainThreadCallMutex);
    // The swap leaves the old instance in the parameter, so its destructor may use the static
    // operations without locking the mutex twice. OnRemoved is not called on this path.
    g_mainThreadCall.swap(instance);
  }
  // The replaced instance goes here, outside the mutex.
}

void MainThreadCall::Reset() {
  std::shared_ptr<MainThreadCall> removed;
  {
    std::lock_guard lock(g_mainThreadCallMutex);
    removed.swap(g_mainThreadCall);
  }
  // The slot is emptied first, so OnRemoved no longer finds this instance through GetInstance.
  if (removed) removed->OnRemoved();
}

void MainThreadCall::Post(Call call) {
  if (const std::shared_ptr<MainThreadCall> instance = GetInstance()) {
    instance->DoPost(std::move(call));
    return;
  }
  LogInstanceGone(L"MainThreadCall::Post: The instance is already gone.");
}

void MainThreadCall::Dispatch(Call call) {
  if (const std::shared_ptr<MainThreadCall> instance = GetInstance()) {
    instance->DoDispatch(std::move(call));
    return;
  }
  LogInstanceGone(L"MainThreadCall::Dispatch: The instance is already gone.");
}

bool MainThreadCall::IsMainThreadCurrent() {
  if (const std::shared_ptr<MainThreadCall> instance = GetInstance()) return instance->DoIsMainThreadCurrent();
  LogInstanceGone(L"MainThreadCall::IsMainThreadCurrent: The instance is already gone.");
  return false;
}

}  // namespace oxshared
