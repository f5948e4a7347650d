#pragma once
// The connectors that give a session facts about this device, handed to each
// base session as its factory's context. Either may be empty.

#include <memory>

namespace oxbasesession {

class ISendInfoScreenResolutionClientConnector;

class ISendInfoClientConnectors {
 public:
  virtual ~ISendInfoClientConnectors() = default;
  virtual std::shared_ptr<void> GetFirstInfoConnector() const = 0;
  virtual std::shared_ptr<ISendInfoScreenResolutionClientConnector> GetScreenResolutionConnector() const = 0;
};

}  // namespace oxbasesession
