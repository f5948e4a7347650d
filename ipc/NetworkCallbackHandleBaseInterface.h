#pragma once
// The base of the handles that keep a callback registered with a service of
// the network side: it holds the local connection of the callback's slot; the
// subclass knows how to tell the network side that the registration ends.

#include <boost/signals2/connection.hpp>

#include <utility>

namespace oxinterprocessbase {

class NetworkCallbackHandleBaseInterface {
 public:
  explicit NetworkCallbackHandleBaseInterface(boost::signals2::connection connection)
      : m_connection(std::move(connection)) {}
  virtual ~NetworkCallbackHandleBaseInterface() = default;
  NetworkCallbackHandleBaseInterface(const NetworkCallbackHandleBaseInterface&) = delete;
  NetworkCallbackHandleBaseInterface& operator=(const NetworkCallbackHandleBaseInterface&) = delete;

  // Ends the registration.
  virtual void Unregister() = 0;

  const boost::signals2::connection& GetConnection() const { return m_connection; }

 protected:
  boost::signals2::connection m_connection;
};

}  // namespace oxinterprocessbase
