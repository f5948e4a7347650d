#pragma once
// Where the file-transfer module server hands the commands that belong to
// the session's transfers: the session object takes them and routes them to
// its file-transfer feature. The module is given its receiver, held weakly,
// once the session runs.

#include <memory>

namespace oxhelper {
class BCommand;
}

namespace oxremotesupport {

class IFTModuleUIReceiverBase {
 public:
  virtual ~IFTModuleUIReceiverBase() = default;
  // A command of the file-transfer module for the session's transfers.
  virtual void ReceiveFTModuleCommand(const std::shared_ptr<oxhelper::BCommand>& command) = 0;
};

// A module that hands commands to a file-transfer receiver.
class IFTModuleUIReceiverTarget {
 public:
  virtual ~IFTModuleUIReceiverTarget() = default;
  virtual void SetFTModuleUIReceiver(std::weak_ptr<IFTModuleUIReceiverBase> receiver) = 0;
};

}  // namespace oxremotesupport
