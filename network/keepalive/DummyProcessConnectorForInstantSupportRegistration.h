#pragma once
// A process connector with no process behind it: the network side injects,
// through it, a command that a GUI process would normally send (the
// instant-support provider registration repeated after a remote reboot). It
// presents a device ID and this process's OS session; whatever the hub sends
// back through it is accepted and dropped.

#include "ipc/CProcessConnector.h"

#include <memory>

namespace oxnetwork {

class DummyProcessConnectorForInstantSupportRegistration final : public oxhelper::CProcessConnector {
 public:
  explicit DummyProcessConnectorForInstantSupportRegistration(oxhelper::WendrakeID wendrakeId);
  ~DummyProcessConnectorForInstantSupportRegistration() override;

  // Drops the command; reports it sent.
  bool Send(const oxhelper::BCommand& command) override;
  std::shared_ptr<oxhelper::BCommand> ReceiveCommand() override;
  void Stop() override;
  void CloseConnection(int reason) override;
  int GetConnectionType() const override;
  std::optional<Strand> GetStrand() const override;
};

// A new placeholder for the device ID, also kept in a process-wide list (under
// a spin lock) so that it lives until the process ends.
std::shared_ptr<DummyProcessConnectorForInstantSupportRegistration> CreateDummyProcessConnector(
    oxhelper::WendrakeID wendrakeId);
// How many placeholders the process keeps.
std::size_t GetDummyProcessConnectorCount();

}  // namespace oxnetwork
