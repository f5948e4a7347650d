#pragma once
// What the classical file transfer keeps per partner besides the engine's
// participant options: the command sender over the session's socket, the
// serialization of the partner's protocol generation, and the flags the
// instances set.
//
// Threads: the fields are set once at construction, atomic, or (the
// commands service) under a mutex of their own.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "datatransceiver/TransferParticipantOptions.h"

namespace oxdatatransceiver {

class ClassicalFileTransferCommandSender;
class ClassicalFileTransferServerAllowedOperations;
class DataTransceiverCommandsService;
class IClassicalFileTransferSerialization;
class IClassicalFileTransferStatusHandlerBase;
class IClassicalFileTransferStatusHandlerClient;
class IClassicalFileTransferStatusHandlerServer;
class TransferSessionOptions;

class ParticipantOptionsClassicalFileTransfer : public TransferParticipantOptions {
 public:
  // The engine's transfer kind of the classical file transfer.
  static constexpr std::int32_t kTransferKind = 2;
  // Partners below this version speak the legacy form.
  static constexpr std::int32_t kFirstCurrentVersion = 3;

  // The serialization is the current one for a partner of version 3 or
  // above, the legacy one for an older partner; capped when this side serves.
  ParticipantOptionsClassicalFileTransfer(std::shared_ptr<TransferSessionOptions> sessionOptions,
                                          std::int32_t partnerVersion);

  // Mode 1, enabled, as made.
  const std::shared_ptr<ClassicalFileTransferServerAllowedOperations>& GetAllowedOperations() const {
    return allowedOperations_;
  }
  const std::shared_ptr<ClassicalFileTransferCommandSender>& GetCommandSender() const { return commandSender_; }
  const std::shared_ptr<IClassicalFileTransferSerialization>& GetSerialization() const { return serialization_; }

  std::uint8_t GetPartnerFlag() const { return partnerFlag_.load(); }
  void SetPartnerFlag(std::uint8_t flag) { partnerFlag_.store(flag); }
  std::uint8_t GetMultiplePartners() const { return multiplePartners_.load(); }
  void SetMultiplePartners(std::uint8_t flag) { multiplePartners_.store(flag); }

  std::shared_ptr<DataTransceiverCommandsService> GetCommandsService() const;
  void SetCommandsService(std::shared_ptr<DataTransceiverCommandsService> service);
  // The serving side's status handler: stored and read in mode 2 (serving)
  // only; any other mode leaves it untouched and reads an empty one.
  std::shared_ptr<IClassicalFileTransferStatusHandlerServer> GetServerStatusHandler() const;
  void SetServerStatusHandler(std::shared_ptr<IClassicalFileTransferStatusHandlerServer> handler);
  // The client's status handler, held weakly: stored and read in mode 1
  // (client) only.
  std::shared_ptr<IClassicalFileTransferStatusHandlerClient> GetClientStatusHandler() const;
  void SetClientStatusHandler(const std::shared_ptr<IClassicalFileTransferStatusHandlerClient>& handler);
  // The handler of this side's mode (server or client) that the transfers
  // report to; empty in any other mode.
  std::shared_ptr<IClassicalFileTransferStatusHandlerBase> GetSideStatusHandler() const;

 private:
  const std::shared_ptr<ClassicalFileTransferServerAllowedOperations> allowedOperations_;
  const std::shared_ptr<ClassicalFileTransferCommandSender> commandSender_;
  const std::shared_ptr<IClassicalFileTransferSerialization> serialization_;
  std::atomic<std::uint8_t> partnerFlag_{1};
  std::atomic<std::uint8_t> multiplePartners_{0};
  mutable std::mutex serviceMutex_;
  std::shared_ptr<DataTransceiverCommandsService> commandsService_;  // under serviceMutex_
  std::shared_ptr<IClassicalFileTransferStatusHandlerServer> serverStatusHandler_;  // under serviceMutex_
  std::weak_ptr<IClassicalFileTransferStatusHandlerClient> clientStatusHandler_;   // under serviceMutex_
};

}  // namespace oxdatatransceiver
