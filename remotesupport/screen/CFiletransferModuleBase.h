#pragma once
// The file-transfer module (type 2): the partner's classical file-transfer
// commands (types 200 to 255), its transfer chunks (63) and its information
// command (7) arrive on the module's streams and are handed, unchanged, to
// the receiver the running session gives (the session routes them to its
// transfers). The module sends nothing of its own; the device's server adds
// the information exchange (CFiletransferModule_Server).
//
// The receiver is held weakly: a receiver gone counts as none given, and a
// command without receiver is refused (false) so that the manager may offer
// it to another module.
//
// Threads: commands arrive on the session's strand; the receiver is given
// from the session's state slot. One mutex guards the receiver, never held
// for a call out.

#include <cstdint>
#include <memory>
#include <mutex>

#include "remotesupport/IFTModuleUIReceiverBase.h"
#include "remotesupport/RSModule.h"

namespace oxremotesupport {

class CFiletransferModuleBase : public RSModule, public IFTModuleUIReceiverTarget {
 public:
  static constexpr std::int32_t kModuleType = 2;
  // The partner's streams the module's commands come on: its Misc stream
  // (the information command and the transfer requests) and its file
  // streams (a transfer's own commands and chunks).
  static constexpr std::uint32_t kMiscStreamType = 1;
  static constexpr std::uint32_t kFileStreamType = 6;
  static constexpr std::uint8_t kCommandInfo = 7;
  static constexpr std::uint8_t kCommandChunk = 63;
  static constexpr std::uint8_t kFirstFileTransferCommand = 200;

  CFiletransferModuleBase(std::uint32_t flagsA, std::uint32_t flagsB, std::weak_ptr<RSModuleManager_Base> manager);

  // Whether the base hands a command of the type on: 7, 63 and 200 to 255.
  static bool IsForwarded(std::uint8_t commandType);

  std::uint32_t GetStreamType() const override { return kMiscStreamType; }
  bool TakesStreamType(std::uint32_t streamType) const override {
    return streamType == kMiscStreamType || streamType == kFileStreamType;
  }
  // A command of the table to the receiver (true); without receiver a
  // level-100 line and false; any other type false.
  bool ProcessStreamCommand(const CommandPtr& command, const SessionPtr& session) override;

  // Replaces the receiver.
  void SetFTModuleUIReceiver(std::weak_ptr<IFTModuleUIReceiverBase> receiver) override;

 protected:
  // The base's forwarding, for a subclass that takes some types itself.
  bool ForwardToReceiver(const CommandPtr& command);

 private:
  std::mutex m_mutex;
  std::weak_ptr<IFTModuleUIReceiverBase> m_receiver;  // under m_mutex
};

}  // namespace oxremotesupport
