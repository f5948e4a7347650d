#pragma once
// A platform object that owns one connection of a core signal and
// disconnects it when told to or when it goes, so that a slot lives no longer
// than the object that holds this. The connection is kept as a heap copy
// inside a SharedPointerContainer.
//
// Disconnecting while the signal fires on another thread is safe (the signal
// library locks); the object itself is not locked.
#include "ui/bridges/SharedPointerContainer.h"

#include <boost/signals2/connection.hpp>

#include <memory>

namespace oxgui {

class SignalsConnection {
 public:
  static std::shared_ptr<SignalsConnection> signalsConnectionWithConnection(
      const boost::signals2::connection& connection);

  explicit SignalsConnection(const boost::signals2::connection& connection);
  ~SignalsConnection();
  SignalsConnection(const SignalsConnection&) = delete;
  SignalsConnection& operator=(const SignalsConnection&) = delete;

  // Disconnects (a connection whose slot is already gone stays as it is) and
  // drops the box; a second call does nothing.
  void disconnectConnection();

  // The box; null after disconnectConnection.
  const std::shared_ptr<SharedPointerContainer>& connection() const { return m_connection; }

 private:
  std::shared_ptr<SharedPointerContainer> m_connection;
};

}  // namespace oxgui
