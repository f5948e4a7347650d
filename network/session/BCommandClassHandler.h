#pragma once
// The common base of a session's senders and receivers of one command class.
// A command passes the filter slots first (ascending group order; the first
// slot that returns true consumes it), then, unless consumed, every observer
// slot, and then the class's own handler, whose answer is the result.
//
// Members of other sessions' handlers connect with ConnectFilter and
// ConnectObserver, which track a weak reference to the connecting session
// record, so that a slot dies with its session.

#include <cstdint>
#include <functional>
#include <memory>

#include "core/commands/BCommand.h"
#include "ipc/CommandFilter.h"
#include "network/session/OXSessionInformationMember.h"

namespace oxnetwork {

class BCommandClassHandler : public OXSessionInformationMember {
 public:
  using Hooks = CommandFilter<oxhelper::BCommand&>;
  using FilterSlot = std::function<bool(oxhelper::BCommand&)>;
  using ObserverSlot = std::function<void(oxhelper::BCommand&)>;

  using OXSessionInformationMember::OXSessionInformationMember;

  // Filters, observers, then the own handler; true when a filter consumed the
  // command or the own handler handled it.
  bool ProcessCommand(oxhelper::BCommand& command);
  // The same for a shared command, with the shared handler.
  void ProcessSharedCommand(const std::shared_ptr<oxhelper::BCommand>& command);

  // Connects a slot that lives as long as the tracked session record.
  boost::signals2::connection ConnectFilter(int group, FilterSlot slot, const std::weak_ptr<void>& tracked);
  boost::signals2::connection ConnectObserver(int group, ObserverSlot slot, const std::weak_ptr<void>& tracked);

  Hooks& GetHooks() { return m_hooks; }

 protected:
  // The class's own handler: handled or not.
  virtual bool HandleCommand(oxhelper::BCommand& command) = 0;
  // By default the own handler with the command.
  virtual void HandleSharedCommand(const std::shared_ptr<oxhelper::BCommand>& command);

 private:
  Hooks m_hooks;
};

}  // namespace oxnetwork
