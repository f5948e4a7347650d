#pragma once
// What a module manager tells the objects of the user interface that follow
// its modules (the chat window, the session panel): a module changed its run
// state. The manager holds its listeners weakly and calls them on the thread
// of the change, holding no lock.

#include <cstdint>

namespace oxremotesupport {

class IModuleStateListener {
 public:
  virtual ~IModuleStateListener() = default;

  // `data` is what the module handed to the change, passed on unread (may be null).
  virtual void OnModuleStateChanged(std::int32_t moduleType, std::uint32_t runState, void* data) = 0;
};

}  // namespace oxremotesupport
