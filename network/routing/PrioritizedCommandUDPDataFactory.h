#pragma once
// The prioritized commands of a pseudo router's streams: numbered 0, 1, ...
// by the base's counter, each carrying its carrier command's flag word.
// The count of commands made is the meeting's running counter that a
// meeting-commit command reports.

#include "transport/streams/PrioritizedCommandFactory.h"

#include <atomic>
#include <cstdint>

namespace oxnetwork {

class PrioritizedCommandUDPDataFactory : public oxasiolib::PrioritizedCommandFactory {
 public:
  std::shared_ptr<oxasiolib::PrioritizedCommand> Create(const oxhelper::CCommand& command, std::int32_t priority,
                                                        bool prioritizedAttribute, std::uint32_t streamId,
                                                        oxasiolib::SendHandler sentHandler,
                                                        oxasiolib::SendHandler ackHandler) override;
  // Commands made so far.
  std::uint32_t GetCount() const { return m_count.load(); }

 private:
  std::atomic<std::uint32_t> m_count{0};
};

}  // namespace oxnetwork
