/*
 * Binds a signal connection to an object's lifetime; the destructor takes the same path as an
 * explicit disconnect.
 */
#include "ui/bridges/SignalsConnection.h"

#include <memory>

namespace oxgui {

std::shared_ptr<SignalsConnection> SignalsConnection::signalsConnectionWithConnection(
    const boost::signals2::connection& connection) {
  return std::make_shared<SignalsConnection>(connection);
}

SignalsConnection::SignalsConnection(const boost::signals2::connection& connection)
    : m_connection(SharedPointerContainer::sharedPointerContainer()) {
  // A connection is a handle, so this copy refers to the caller's slot, and disconnecting it
  // detaches that slot.
  m_connection->setSharedPointer(std::make_shared<boost::signals2::connection>(connection));
}

SignalsConnection::~SignalsConnection() { disconnectConnection(); }

void SignalsConnection::disconnectConnection() {
  if (m_connection) {
    if (const auto connection = m_connection->sharedPointerAs<boost::signals2::connection>())
      connection->disconnect();
  }
  m_connection.reset();
}

}  // namespace oxgui
