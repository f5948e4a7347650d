#include "datatransceiver/DataTransceiverFactory.h"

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
  factory.serverGuiHandler = [] { return std::make_shared<ClassicalFileTransferServerGUIHandleriOS>(); };
  return factory;
}

}  // namespace oxdatatransceiver
