#include "datatransceiver/DataTransceiverFactory.h"

namespace oxdatatransceiver {

DataTransceiverFactory DefaultDataTransceiverFactory() {
  DataTransceiverFactory factory;
  // classicalFileTransfer, clipboard and serverGuiHandler: not built yet.
  return factory;
}

}  // namespace oxdatatransceiver
