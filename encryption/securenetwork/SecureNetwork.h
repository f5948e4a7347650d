#pragma once
// The secure network as its callers hold it: a facade over the process-wide
// implementation. It forwards sends and receiver registrations, passing
// itself along so that received packets and handshakes find it in their
// Context. The session layer derives its facades from it and supplies the
// device-dependent operations (own ID, time, transport, platform, the own
// certificate) and the hook that stops its retry logic at shutdown.

#include "encryption/securenetwork/ISecureNetwork.h"
#include "encryption/securenetwork/SecureNetworkImplementation.h"

#include <memory>

namespace oxencrypt {

class SecureNetwork : public ISecureNetwork, public std::enable_shared_from_this<SecureNetwork> {
 public:
  // The implementation is required (std::invalid_argument).
  explicit SecureNetwork(std::shared_ptr<SecureNetworkImplementation> implementation);
  SecureNetwork(const SecureNetwork&) = delete;
  SecureNetwork& operator=(const SecureNetwork&) = delete;
  ~SecureNetwork() override;

  // The facade must be owned by a shared pointer for these.
  void SendCommand(std::uint32_t targetID, const oxhelper::BCommand& command, CommandCompletion completion) override;
  void SendBytes(std::uint32_t targetID, std::uint32_t payloadType, const oxhelper::CByteArrayWrapper& bytes,
                 CommandCompletion completion) override;
  void SendPayload(std::uint32_t targetID, const PayloadPtr& payload, CommandCompletion completion) override;
  boost::signals2::connection RegisterCommandClassReceiver(std::uint8_t commandClass, DataCallback callback) override;
  boost::signals2::connection RegisterTargetReceiver(std::uint32_t targetID, DataCallback callback) override;
  // The implementation's shutdown, then StopRetryLogic.
  void Shutdown() override;

  // The implementation was shut down (by any facade over it).
  bool IsStopped() const;

  const std::shared_ptr<SecureNetworkImplementation>& GetImplementation() const { return m_implementation; }

 protected:
  // The session layer stops the retry logic it routes SendCommand through.
  virtual void StopRetryLogic() {}

 private:
  const std::shared_ptr<SecureNetworkImplementation> m_implementation;
};

}  // namespace oxencrypt
