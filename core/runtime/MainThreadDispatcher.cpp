#include "core/runtime/MainThreadDispatcher.h"

#include <utility>

#include "core/runtime/MainThreadCall.h"

namespace oxshared {

std::shared_ptr<MainThreadDispatcher> MainThreadDispatcher::GetInstance() {
  // Made once under the initialisation guard of a local static; lives for
  // the rest of the process.
  static const std::shared_ptr<MainThreadDispatcher> instance = std::make_shared<MainThreadDispatcher>();
  return instance;
}

void MainThreadDispatcher::Post(Function function) { MainThreadCall::Post(std::move(function)); }

void MainThreadDispatcher::Dispatch(Function function) { MainThreadCall::Dispatch(std::move(function)); }

bool MainThreadDispatcher::IsCurrent() const { return MainThreadCall::IsMainThreadCurrent(); }

}  // namespace oxshared
