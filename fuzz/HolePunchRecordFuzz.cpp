// Received bytes as a hole-punch flow and a ping record, every field read.
// Properties: nothing reads outside a record; texts never run past their
// field; a record read back from its own bytes is the same record; a sender
// text taken from the input is written whole within 15 characters or not at
// all.
#include "fuzz/FuzzSupport.h"
#include "network/records/HolePunchFlowRecord.h"
#include "network/records/HolePunchPingRecord.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace oxfuzz::hole_punch_record_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  using oxnetwork::HolePunchFlowRecord;
  using oxnetwork::HolePunchPingRecord;
  if (const auto flow = HolePunchFlowRecord::FromBytes(data, size)) {
    if (flow->Address().size() > 16 || flow->LocalAddresses().size() > 80) std::abort();
    if (flow->Ports().size() != 20) std::abort();
    (void)flow->ConnectionId();
    (void)flow->LocalConnectionNumber();
    (void)flow->FlowControlV2();
    (void)flow->LocalPortOrSize();
    const oxhelper::CCommand command = flow->ToCommand();
    const auto again = HolePunchFlowRecord::FromBytes(command.GetData(), command.GetLength());
    if (!again || again->Bytes() != flow->Bytes()) std::abort();
  }
  if (const auto ping = HolePunchPingRecord::FromBytes(data, size)) {
    if (ping->Address().size() > 16 || ping->Ports().size() != 20) std::abort();
    (void)ping->ClientId();
    (void)ping->ConnectionId();
    (void)ping->Value1();
    (void)ping->Value2();
    const oxhelper::CCommand command = ping->ToCommand();
    if (command.GetLength() < HolePunchPingRecord::kSize) std::abort();
    const auto again = HolePunchPingRecord::FromBytes(command.GetData(), command.GetLength());
    if (!again || again->Bytes() != ping->Bytes()) std::abort();
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size < 32 ? size : 32);
  HolePunchFlowRecord punch;
  punch.SetSender(text, 1);
  const std::string stored = punch.Address();
  if (!stored.empty() && stored != text) std::abort();
  if (stored.size() > 15) std::abort();
  return 0;
}

}  // namespace oxfuzz::hole_punch_record_fuzz
