#pragma once
// The data-command sender of a session that works with data streams: every
// data command goes to the stream manager's outgoing half. Session control
// makes it the session's current data-command sender when the session joins
// its meeting. Without a stream manager a command is dropped with the record's
// null-member line. Any thread.

#include "network/streams/DataCmdSender.h"

namespace oxnetwork {

class StreamedDataCmdSender : public DataCmdSender {
 public:
  using DataCmdSender::DataCmdSender;
  void SendDataCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
};

}  // namespace oxnetwork
