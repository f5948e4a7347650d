#pragma once
// The buffer factory of a connection to a router, and of every connection
// once it runs a transmission control: PLC buffers (pool 1), protected ones
// for the command types 57 and 117 (pool 2).

#include "transport/udp/UdpCmdBufferFactory.h"

#include <memory>

namespace oxasiolib {

class UdpCmdBufferFactoryPlc : public UdpCmdBufferFactory {
 public:
  static std::shared_ptr<UdpCmdBufferFactoryPlc> Create(std::shared_ptr<UdpStatistics> statistics);
  ~UdpCmdBufferFactoryPlc() override;

  std::shared_ptr<UdpCmdBufferCommon> CreateBuffer(const oxhelper::CCommand& command) override;
  std::shared_ptr<UdpCmdBufferCommon> CreateEmptyBuffer() override;
  int GetPoolIndex(std::uint16_t commandType) const override;

  explicit UdpCmdBufferFactoryPlc(std::shared_ptr<UdpStatistics> statistics);
};

}  // namespace oxasiolib
