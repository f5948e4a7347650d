/*
 * Fills the table that the manager makes its transceivers from. Nothing is built here: each maker
 * runs when it is called and returns a new object, the two transceivers on the commands service
 * passed in, the status handler with a Collaborators value in which only the session's ID is set.
 */
#include "datatransceiver/DataTransceiverFactory.h"

#include <cstdint>
#include <utility>

#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferServerGUIHandleriOS.h"
#include "datatransceiver/classicalfiletransfer/DataTransceiverClassicalFileTransfer.h"
#include "datatransceiver/clipboard/DataTransceiverClipboard.h"

namespace oxdatatransceiver {

DataTransceiverFactory DefaultDataTransceiverFactory() {
  DataTransceiverFactory factory;
  factory.classicalFileTransfer = [](const DataTransceiverFactory::Service& service) {
    return std::make_shared<DataTransceiverClassicalFileTransfer>(service);
  };
  factory.clipboard = [](const DataTransceiverFactory::Service& service) {
    return std::make_shared<DataTransceiverClipboard>(service);
  };
  factory.serverGuiHandler = [](std::int32_t sessionId) {
    ClassicalFileTransferServerGUIHandleriOS::Collaborators collaborators;
    collaborators.sessionId = sessionId;
    return std::make_shared<ClassicalFileTransferServerGUIHandleriOS>(std::move(collaborators));
  };
  return factory;
}

}  // namespace oxdatatransceiver
