#pragma once
// What a login of an incoming connection talks to besides its partner: the
// command channel to the network side and the GUI, the maker of the
// session's socket, the client and user settings, the timers of its waits,
// the edition's black-and-white-list switch, the client secure network of
// the account service and the makers of the user's confirmations. Each member left empty is filled with the product's
// own by WithProductDefaults.

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/runtime/DeadlineTimer.h"

namespace oxhelper {
class ISettings;
}
namespace oxencrypt {
class ISecureNetwork;
}
namespace oxauthentication {
class IUserConfirmationHandler;
}

namespace oxshared {

class CGeneralSocket;
class INetworkSideChannel;
struct AccessRequestInputs;

struct LoginCollaborators {
  using SocketMaker = std::function<std::shared_ptr<CGeneralSocket>(std::int32_t sessionId)>;
  using Predicate = std::function<bool()>;
  using SecureNetworkGetter = std::function<std::shared_ptr<oxencrypt::ISecureNetwork>()>;

  std::shared_ptr<INetworkSideChannel> channel;
  SocketMaker socketMaker;
  std::shared_ptr<const oxhelper::ISettings> clientSettings;
  std::shared_ptr<const oxhelper::ISettings> userSettings;
  // The service the timers post to; the process's shared one when empty.
  boost::asio::io_context* timerService = nullptr;
  oxhelper::DeadlineTimerFactory timers;
  Predicate editionUsesBlackWhiteList;
  // The client secure network of the account service, asked at each request.
  SecureNetworkGetter secureNetwork;

  // The questions to the user, asked over the command channel: a remote-support
  // partner (the partner's name), a request described by a message box (access
  // kind, what the login knows of the partner's connection, the endpoint's
  // connection value), a connection warning (that value). A maker left empty
  // asks the GUI over `channel`: the remote-support prompt, the described
  // access request, the connection warning.
  using Confirmation = std::shared_ptr<oxauthentication::IUserConfirmationHandler>;
  std::function<Confirmation(const std::wstring& partnerText)> remoteSupportConfirmation;
  std::function<Confirmation(std::int32_t accessKind, const AccessRequestInputs& request, std::uint32_t endpoint)>
      messageBoxConfirmation;
  std::function<Confirmation(std::uint32_t endpoint)> connectionWarning;

  // The channel over the process's client endpoint, the registered pseudo
  // socket of the session, the process's client and user settings, the
  // shared I/O service with the default timers, the edition's constant, the
  // process's client secure network, the GUI's confirmations over the channel.
  LoginCollaborators WithProductDefaults() const;
};

}  // namespace oxshared
