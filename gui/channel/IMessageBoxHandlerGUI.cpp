#include "gui/channel/IMessageBoxHandlerGUI.h"

#include <mutex>
#include <utility>

namespace oxgui {
namespace {

std::mutex g_messageBoxHandlerMutex;
std::shared_ptr<IMessageBoxHandlerGUI> g_messageBoxHandler;

}  // namespace

std::shared_ptr<IMessageBoxHandlerGUI> GetMessageBoxHandlerGUI() {
  std::lock_guard lock(g_messageBoxHandlerMutex);
  return g_messageBoxHandler;
}

void SetMessageBoxHandlerGUI(std::shared_ptr<IMessageBoxHandlerGUI> handler) {
  {
    std::lock_guard lock(g_messageBoxHandlerMutex);
    g_messageBoxHandler.swap(handler);
  }
  // A replaced handler is released here, outside the mutex.
}

}  // namespace oxgui
