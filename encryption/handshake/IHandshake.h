#pragma once
// One handshake of a secure connection as the connection drives it: started
// once, stopped at any time, its end reported once through the finished
// signal, and its result (the encryption settings) asked for afterwards.

#include "encryption/securenetwork/Context.h"
#include "encryption/handshake/IEncryptionSettings.h"

#include <boost/signals2/connection.hpp>

#include <functional>
#include <memory>

namespace oxencrypt {

class IHandshake {
 public:
  // The value of the finished signal.
  enum RenegotiationState { Ended = 0 };
  // (the settings, invalid unless the handshake succeeded; whether the
  // handshake still runs its state machine).
  using SettingsCallback = std::function<void(const std::shared_ptr<const IEncryptionSettings>&, bool)>;
  using FinishedCallback = std::function<void(RenegotiationState)>;

  virtual ~IHandshake() = default;
  // Calls the callback later with the current settings.
  virtual void RequestEncryptionSettings(SettingsCallback callback) = 0;
  virtual boost::signals2::connection RegisterFinished(FinishedCallback callback) = 0;
  // The Context carries the secure network under SecureNetworkKey().
  virtual void Start(const Context& context) = 0;
  // Ends a running handshake as failed.
  virtual void Stop() = 0;
};

}  // namespace oxencrypt
