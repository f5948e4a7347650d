#include "datatransceiver/DataTransceiverFactory.h"

#include "datatransceiver/classicalfiletransfer/DataTransceiverClassicalFileTransfer.h"

namespace oxdatatransceiver {

DataTransceiverFactory DefaultDataTransceiverFactory() {
  DataTransceiverFactory factory;
  factory.classicalFileTransfer = [](const DataTransceiverFactory::Service& service) {
    return std::make_shared<DataTransceiverClassicalFileTransfer>(service);
  };
  // clipboard and serverGuiHandler: not built yet.
  return factory;
}

}  // namespace oxdatatransceiver
