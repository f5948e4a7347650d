#pragma once
// The registry of the running logins, one per session ID. The application's
// stop cancels them all, and from then on the registry takes no new one.
//
// Threads: one mutex guards the list and the stopped flag. Nothing is called
// out while it is held: a login's connection parameters are read before the
// mutex is taken, and Cancel and the all-ended signal run after it was
// released, so a login may remove itself while it is being cancelled.

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "authentication/ILoginRegistryEntry.h"

namespace oxshared {

class LoginManager {
 public:
  using AllEndedSignal = boost::signals2::signal<void(std::int32_t)>;

  // The process-wide registry, made on first use.
  static std::shared_ptr<LoginManager> GetInstance();

  // An open, empty registry (the process uses GetInstance).
  LoginManager();
  LoginManager(const LoginManager&) = delete;
  LoginManager& operator=(const LoginManager&) = delete;
  ~LoginManager();

  // The first registered login of the session, else empty.
  std::shared_ptr<ILoginRegistryEntry> FindLogin(std::int32_t sessionId) const;
  // Registers the login under the session ID its connection parameters carry
  // now (0 without parameters). False, with nothing registered, for an empty
  // login, after CancelAll, or when a login of that session is registered: the
  // caller then cancels the login it started.
  bool AddLogin(const std::shared_ptr<ILoginRegistryEntry>& login);
  // Takes the login out when it is registered; the list becoming empty raises
  // the all-ended signal with -1 when it has receivers.
  void RemoveLogin(const std::weak_ptr<ILoginRegistryEntry>& login);
  // Closes the registry for good, takes every login out and cancels each one,
  // in the order of registration.
  void CancelAll();
  bool IsStopped() const;

  boost::signals2::connection ConnectAllEnded(const AllEndedSignal::slot_type& slot);

 private:
  mutable std::mutex m_mutex;
  // In the order of registration, with the session ID each was registered under.
  std::vector<std::pair<std::int32_t, std::shared_ptr<ILoginRegistryEntry>>> m_logins;
  bool m_stopped = false;
  AllEndedSignal m_allEnded;
};

}  // namespace oxshared
