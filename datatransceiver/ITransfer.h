#pragma once
// One chunked transfer to or from one participant, as its transfer protocol
// keeps it by its transfer id.

#include <cstdint>
#include <memory>

namespace oxhelper {
class BCommand;
}

namespace oxdatatransceiver {

class ITransfer {
 public:
  // GetTransferType: a block of plain data or a list of files.
  static constexpr std::int32_t kTransferTypeData = 1;
  static constexpr std::int32_t kTransferTypeFiles = 2;

  virtual ~ITransfer() = default;

  virtual void Start() = 0;
  // True while the transfer still moves data.
  virtual bool IsActive() const = 0;
  virtual void Abort() = 0;
  virtual void Finish() = 0;
  virtual void Close() = 0;
  // Ends the transfer without a message to the peer and without a status
  // report: its protocol put another transfer under its id, whose
  // counterpart the peer's transfer of that id now is.
  virtual void EndQuietly() = 0;
  // A chunk command of the peer for this transfer's id.
  virtual void ProcessCommand(const std::shared_ptr<oxhelper::BCommand>& command) = 0;
  virtual std::int32_t GetTransferType() const = 0;
  virtual std::uint32_t GetTransferId() const = 0;
};

}  // namespace oxdatatransceiver
