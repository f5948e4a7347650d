/*
 * Makes two command handlers on the strand dispatcher, registers them with the endpoint and hands
 * them out until Shutdown. The dispatchers and the settings are const for the root's lifetime, so
 * their getters take no lock; the handler pointers are read and cleared under the mutex.
 */
#include "app/BackendRootQuick.h"

#include <utility>

#include "core/runtime/Edition.h"
#include "core/runtime/IDispatcher.h"
#include "core/runtime/Logging.h"
#include "core/settings/ISettings.h"
#include "gui/backend/InvitationCommandHandler.h"
#include "gui/backend/MessageLayerCommandHandler.h"

namespace oxmodellocator::Detail {

// The editions are single values, not a range: 11 is served, 12 falls to the default.
// AppViewModelKQ sets edition 21 before it calls the application object's Init.
bool BackendRootQuick::IsEditionServed(std::uint32_t edition) {
  switch (edition) {
    case 2:
    case 3:
    case 10:
    case 11:
    case 20:
    case 21:
      return true;
    default:
      return false;
  }
}

// Members are initialised in the order the class declares them, so m_strandDispatcher is filled
// before both handlers are made from it. The parameter of nearly the same name has been moved from
// by then and must not be used.
BackendRootQuick::BackendRootQuick(std::shared_ptr<oxclientbase::IDispatcher> dispatcher,
                                   std::shared_ptr<oxclientbase::IDispatcher> strandDispatcher,
                                   std::shared_ptr<oxhelper::ISettings> userSettings,
                                   const std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint>& endpoint)
    : m_dispatcher(std::move(dispatcher)),
      m_strandDispatcher(std::move(strandDispatcher)),
      m_userSettings(std::move(userSettings)),
      m_messageLayerCommandHandler(
          std::make_shared<oxguibackend::Detail::MessageLayerCommandHandler>(m_strandDispatcher)),
      m_invitationCommandHandler(std::make_shared<oxguibackend::Detail::InvitationCommandHandler>(m_strandDispatcher)) {
  if (!IsEditionServed(oxhelper::GetEdition())) {
    oxhelper::LogText(L"BackendRootQuick: must not be used in this edition", 400);
  }
  // Without an endpoint each says so at level 300 and registers nothing.
  m_messageLayerCommandHandler->RegisterForCommands(m_messageLayerCommandHandler, endpoint);
  // No lock is needed, since no other thread can reach the root before its constructor returns.
  m_invitationCommandHandler->RegisterForCommands(m_invitationCommandHandler, endpoint);
}

BackendRootQuick::~BackendRootQuick() = default;

std::shared_ptr<oxguibackend::Detail::MessageLayerCommandHandler> BackendRootQuick::GetMessageLayerCommandHandler()
    const {
  std::lock_guard lock(m_handlersMutex);
  return m_messageLayerCommandHandler;
}

std::shared_ptr<oxguibackend::Detail::InvitationCommandHandler> BackendRootQuick::GetInvitationCommandHandler() const {
  std::lock_guard lock(m_handlersMutex);
  return m_invitationCommandHandler;
}

void BackendRootQuick::Shutdown() {
  std::shared_ptr<oxguibackend::Detail::MessageLayerCommandHandler> messageLayer;
  std::shared_ptr<oxguibackend::Detail::InvitationCommandHandler> invitation;
  {
    std::lock_guard lock(m_handlersMutex);
    // The handlers are released with the locals, after the inner block has unlocked, so a
    // handler's destructor may call a getter. A second Shutdown swaps empty pointers and changes
    // nothing.
    messageLayer.swap(m_messageLayerCommandHandler);
    invitation.swap(m_invitationCommandHandler);
  }
}

}  // namespace oxmodellocator::Detail
