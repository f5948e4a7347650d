#pragma once
// A data transmitter whose window is fixed whatever the transfer control
// grants or a promotion of the send-ahead control sets (it still registers
// with it), so that chunk size and window can be chosen apart, for the
// transfer engine's benchmark. Header-only and free of the test framework.

#include <cstdint>
#include <memory>
#include <utility>

#include "datatransceiver/DataTransmitter.h"

namespace oxtest::datatransceiver {

class WindowedTransmitter : public oxdatatransceiver::DataTransmitter {
 public:
  void SetSendAheadPackages(std::uint32_t) override { DataTransmitter::SetSendAheadPackages(m_fixedWindow); }

  static std::shared_ptr<WindowedTransmitter> Create(std::uint32_t transferId,
                                                     std::shared_ptr<oxdatatransceiver::IDataSource> source,
                                                     oxdatatransceiver::SourceRequestFunction request,
                                                     std::shared_ptr<oxdatatransceiver::TransferControl> control,
                                                     std::uint32_t window) {
    return TakeOwnership(
        new WindowedTransmitter(transferId, std::move(source), std::move(request), std::move(control), window));
  }

 protected:
  void InitSendAhead() override {
    DataTransmitter::InitSendAhead();
    SetSendAheadPackages(m_fixedWindow);
  }

 private:
  WindowedTransmitter(std::uint32_t transferId, std::shared_ptr<oxdatatransceiver::IDataSource> source,
                      oxdatatransceiver::SourceRequestFunction request,
                      std::shared_ptr<oxdatatransceiver::TransferControl> control, std::uint32_t window)
      : DataTransmitter(transferId, std::move(source), std::move(request), std::move(control)), m_fixedWindow(window) {}

  const std::uint32_t m_fixedWindow;
};

}  // namespace oxtest::datatransceiver
