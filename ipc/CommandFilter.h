#pragma once
// The command hooks of a session's command handlers: a filter signal whose
// slots may consume a command, and an observer signal that sees the commands
// no filter slot consumed. The per-session IPC handler keeps two of them (its
// session commands and its meeting commands), the session's command-class
// handlers one each.
//
// Slots connected with a group run in ascending group order, before the slots
// connected without one, which run in connection order. The filter signal
// stops at the first slot that returns true. Both signals guard their own slot
// lists; a slot may be connected or disconnected from any thread, and a slot
// disconnected on one thread is not called afterwards.

#include <boost/signals2/optional_last_value.hpp>
#include <boost/signals2/signal.hpp>

#include "ipc/FirstTrueCombiner.h"

namespace oxnetwork {

template <class Argument>
class CommandFilter {
 public:
  // The first slot that returns true consumes the command.
  using ConsumeFirstFulfilled = oxhelper::FirstTrueCombiner;

  using FilterSignal = boost::signals2::signal<bool(Argument), ConsumeFirstFulfilled, int>;
  using ObserverSignal = boost::signals2::signal<void(Argument), boost::signals2::optional_last_value<void>, int>;

  CommandFilter() = default;
  CommandFilter(const CommandFilter&) = delete;
  CommandFilter& operator=(const CommandFilter&) = delete;

  FilterSignal& Filter() { return m_filter; }
  ObserverSignal& Observers() { return m_observers; }

 private:
  FilterSignal m_filter;
  ObserverSignal m_observers;
};

// Offers the command to the filter slots; true when one consumed it.
// Otherwise the observers see it and the result is false.
template <class Argument, class Command>
bool EmitCommandSignals(CommandFilter<Argument>& filter, Command&& command) {
  if (filter.Filter()(command)) return true;
  filter.Observers()(command);
  return false;
}

}  // namespace oxnetwork
