/*
 * Ties a packet-callback registration to an object's lifetime: destroying the handle, or calling
 * Unregister earlier, cuts the local connection and then calls the function given at construction
 * to withdraw the registration. An atomic flag makes this happen once, whichever comes first.
 */
#include "ipc/ControlCenterCallbackHandle.h"

#include <boost/format.hpp>

#include <utility>

#include "core/runtime/Logging.h"
#include "core/runtime/Uuid.h"

namespace oxinterprocessbase {

namespace {

void LogHandle(const wchar_t* event, std::uint8_t commandClass, std::uint8_t commandType, const boost::uuids::uuid& id) {
  if (oxhelper::GetLogLevel() > 70) return;
  oxhelper::LogFormatted(
      boost::wformat(L"oxclientbase::ControlCenterCallbackHandle %1% (Command Type: %2%, Command Class: %3%, Command UUID: %4%)") %
          event % static_cast<int>(commandType) % static_cast<int>(commandClass) %
          oxhelper::UuidToString(id, oxhelper::kUuidFormatDashes),
      70);
}

}  // namespace

ControlCenterCallbackHandle::ControlCenterCallbackHandle(std::uint8_t commandClass, std::uint8_t commandType,
                                                         const boost::uuids::uuid& id,
                                                         boost::signals2::connection connection,
                                                         UnregisterFunction unregister)
    : NetworkCallbackHandleBaseInterface(std::move(connection)),
      m_commandClass(commandClass),
      m_commandType(commandType),
      m_id(id),
      m_unregister(std::move(unregister)) {
  LogHandle(L"created", m_commandClass, m_commandType, m_id);
}

ControlCenterCallbackHandle::~ControlCenterCallbackHandle() {
  Unregister();
  LogHandle(L"destroyed", m_commandClass, m_commandType, m_id);
}

void ControlCenterCallbackHandle::Unregister() {
  // exchange returns the former value, so of two threads, or of an explicit call and the
  // destructor, only the first goes on.
  if (m_unregistered.exchange(true)) return;
  // Cut before the function is called: ControlCenterIPCImplementation drops a signal from its map
  // only when no callback is connected to it any more.
  if (m_connection.connected()) m_connection.disconnect();
  if (!m_unregister || !m_unregister(m_commandClass, m_commandType, m_id)) {
    if (oxhelper::GetLogLevel() <= 70) {
      oxhelper::LogText(L"ControlCenterCallbackHandle::ControlCenterCallbackHandle ipcBase is NULL", 70);
    }
  }
}

}  // namespace oxinterprocessbase
