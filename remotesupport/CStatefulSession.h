#pragma once
// The protocol state of a remote-support session as both sides see it: this
// side's state, the state the partner last announced, and why a teardown
// runs. Each value has its own mutex; the state-changed signal is emitted
// after the state's mutex is released, so that a slot may read the state.
//
// States are bit values so that sets of them can be given as masks.

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <mutex>

namespace oxremotesupport {

class CStatefulSession {
 public:
  enum SessionState : std::uint32_t {
    SessionState_Setup = 2,
    SessionState_Running = 4,
    SessionState_Teardown = 8,
    SessionState_TeardownDone = 16,
    SessionState_Ended = 32,
  };
  // Why the teardown runs.
  enum TeardownSource : std::uint32_t {
    TeardownSource_None = 0,
    TeardownSource_Local = 1,
    TeardownSource_Partner = 2,
    TeardownSource_Timeout = 3,
  };
  using StateChangedSignal = boost::signals2::signal<void(SessionState)>;

  CStatefulSession() = default;
  CStatefulSession(const CStatefulSession&) = delete;
  CStatefulSession& operator=(const CStatefulSession&) = delete;
  virtual ~CStatefulSession();

  SessionState GetState() const;
  // Stores the state and then, outside the mutex, emits the signal with it.
  virtual void SetState(SessionState state);

  std::uint32_t GetPartnerState() const;
  // True when the stored value changed, false when it already had that value.
  bool SetPartnerState(std::uint32_t state);

  std::uint32_t GetTeardownSource() const;
  void SetTeardownSource(std::uint32_t source);

  boost::signals2::connection ConnectStateChanged(const StateChangedSignal::slot_type& slot);

 private:
  mutable std::mutex m_stateMutex;
  SessionState m_state = SessionState_Setup;
  mutable std::mutex m_partnerStateMutex;
  std::uint32_t m_partnerState = 1;
  mutable std::mutex m_teardownSourceMutex;
  std::uint32_t m_teardownSource = TeardownSource_None;
  StateChangedSignal m_stateChanged;
};

}  // namespace oxremotesupport
