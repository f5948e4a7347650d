#pragma once
// The buffer factory of a connection made by hole punching: legacy buffers
// only (one pool, index 0).

#include "transport/udp/UdpCmdBufferFactory.h"

#include <memory>

namespace oxasiolib {

class UdpCmdBufferFactoryLegacy : public UdpCmdBufferFactory {
 public:
  static std::shared_ptr<UdpCmdBufferFactoryLegacy> Create(std::shared_ptr<UdpStatistics> statistics);
  ~UdpCmdBufferFactoryLegacy() override;

  std::shared_ptr<UdpCmdBufferCommon> CreateBuffer(const oxhelper::CCommand& command) override;
  std::shared_ptr<UdpCmdBufferCommon> CreateEmptyBuffer() override;
  int GetPoolIndex(std::uint16_t) const override { return 0; }

  explicit UdpCmdBufferFactoryLegacy(std::shared_ptr<UdpStatistics> statistics);
};

}  // namespace oxasiolib
