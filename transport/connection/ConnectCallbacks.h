#pragma once
// The two factories that the creator of a connection hands, through the
// connection factory, to the remote session made for it: one makes the
// session's protocol command handler, the other its carrier producers. The
// session calls them when it is created. Copies share nothing but the
// function objects; an empty factory stays empty.

#include <functional>
#include <memory>

namespace oxasiolib {

class CarrierProducerContainer;
class IProcessCommandHandler;
class IRemoteSession;

struct ConnectCallbacks {
  using CommandHandlerFactory = std::function<std::unique_ptr<IProcessCommandHandler>(IRemoteSession&)>;
  using CarrierProducerFactory = std::function<std::unique_ptr<CarrierProducerContainer>(IRemoteSession&)>;

  CommandHandlerFactory commandHandlerFactory;
  CarrierProducerFactory carrierProducerFactory;
};

}  // namespace oxasiolib
