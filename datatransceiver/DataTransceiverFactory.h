#pragma once
// What makes a session's data transceivers: the manager asks it for the
// classical file transfer (type 0) on the classical commands service, for the
// clipboard (type 4) on the general one, and for the server side's
// user-interface handler of the classical file transfer of the session (its
// ID: the handler's lines name it). An empty maker, or
// one that gives nothing, makes nothing: the manager then registers and logs
// nothing for that type.

#include <cstdint>
#include <functional>
#include <memory>

namespace oxdatatransceiver {

class DataTransceiverCommandsService;
class IClassicalFileTransferStatusHandlerServer;
class IClassicalFileTransferTransceiver;
class IDataTransceiverBase;

struct DataTransceiverFactory {
  using Service = std::shared_ptr<DataTransceiverCommandsService>;

  std::function<std::shared_ptr<IClassicalFileTransferTransceiver>(const Service& service)> classicalFileTransfer;
  std::function<std::shared_ptr<IDataTransceiverBase>(const Service& service)> clipboard;
  std::function<std::shared_ptr<IClassicalFileTransferStatusHandlerServer>(std::int32_t sessionId)> serverGuiHandler;
};

// The product's table: the classical file transfer, the clipboard and the
// device's status handler of the serving file transfer.
DataTransceiverFactory DefaultDataTransceiverFactory();

}  // namespace oxdatatransceiver
