#pragma once
// The base of the members that take a session's data (the stream manager and
// the legacy data channel's accumulator): hands a command that arrived as data
// to the receiver of its class. A command without class is taken as class 4;
// class 4 goes to the OX command receiver, class 12 to the remote-support
// command receiver, each through its filters and observers. The result is the
// receiver's answer (0 or 1), or the class number when no receiver takes the
// class; a class whose receiver the record does not have is dropped with the
// record's null-member line (answer 0). Runs where the data arrives.

#include <cstdint>

#include "network/session/OXSessionInformationMember.h"

namespace oxhelper {
class BCommand;
}

namespace oxnetwork {

class DataAccumulator : public OXSessionInformationMember {
 public:
  static constexpr std::uint8_t kOXCommandClass = 4;
  static constexpr std::uint8_t kRSCommandClass = 12;

  using OXSessionInformationMember::OXSessionInformationMember;

  virtual std::int32_t Dispatch(oxhelper::BCommand& command);
};

}  // namespace oxnetwork
