/*
 * Holds what one classical file-transfer participant shares between threads: the commands service
 * and the status handler of its own side, next to a command sender and a serialization built once
 * at construction. The participant mode decides which status handler can be stored or read; on the
 * wrong side a setter does nothing and a getter returns null. One mutex guards the service and
 * both handlers, and getters hand out shared pointers, so callers use the object after the lock is
 * gone.
 */
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"

#include <cstddef>
#include <mutex>
#include <utility>

#include "datatransceiver/DataTransceiverCommandsService.h"
#include "datatransceiver/DataTransceiverType.h"
#include "datatransceiver/TransferSessionOptions.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommandSender.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferSerialization.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferSerializationLegacy.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferServerAllowedOperations.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferStatusHandlerClient.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferStatusHandlerServer.h"

namespace oxdatatransceiver {
namespace {

// The partner's version picks the record format and this side's mode the entry cap. A version
// equal to kFirstCurrentVersion already gets the current format; one below it gets the legacy one.
std::shared_ptr<IClassicalFileTransferSerialization> SerializationFor(
    const std::shared_ptr<TransferSessionOptions>& sessionOptions, std::int32_t partnerVersion) {
  // Missing session options count as not serving, so the cap passed on is then 0.
  const bool serving = sessionOptions && sessionOptions->GetParticipantMode() == ParticipantMode::Server;
  const std::size_t cap = serving ? ClassicalFileTransferSerialization::kServingEntryCap : 0;
  if (partnerVersion < ParticipantOptionsClassicalFileTransfer::kFirstCurrentVersion)
    return std::make_shared<ClassicalFileTransferSerializationLegacy>(cap);
  return std::make_shared<ClassicalFileTransferSerialization>(cap);
}

}  // namespace

// sessionOptions is copied rather than moved because the base, the command sender and
// SerializationFor each need it.
ParticipantOptionsClassicalFileTransfer::ParticipantOptionsClassicalFileTransfer(
    std::shared_ptr<TransferSessionOptions> sessionOptions, std::int32_t partnerVersion)
    : TransferParticipantOptions(kTransferKind, sessionOptions, partnerVersion),
      allowedOperations_(std::make_shared<ClassicalFileTransferServerAllowedOperations>()),
      commandSender_(std::make_shared<ClassicalFileTransferCommandSender>(sessionOptions)),
      serialization_(SerializationFor(sessionOptions, partnerVersion)) {}

std::shared_ptr<DataTransceiverCommandsService> ParticipantOptionsClassicalFileTransfer::GetCommandsService() const {
  std::lock_guard<std::mutex> lock(serviceMutex_);
  return commandsService_;
}

void ParticipantOptionsClassicalFileTransfer::SetCommandsService(std::shared_ptr<DataTransceiverCommandsService> service) {
  std::lock_guard<std::mutex> lock(serviceMutex_);
  commandsService_ = std::move(service);
}

std::shared_ptr<IClassicalFileTransferStatusHandlerServer> ParticipantOptionsClassicalFileTransfer::GetServerStatusHandler()
    const {
  if (GetParticipantMode() != ParticipantMode::Server) return nullptr;
  std::lock_guard<std::mutex> lock(serviceMutex_);
  return serverStatusHandler_;
}

void ParticipantOptionsClassicalFileTransfer::SetServerStatusHandler(
    std::shared_ptr<IClassicalFileTransferStatusHandlerServer> handler) {
  // Leaves a handler that was stored earlier untouched, even when the argument is null.
  if (GetParticipantMode() != ParticipantMode::Server) return;
  std::lock_guard<std::mutex> lock(serviceMutex_);
  // After the swap the parameter owns the previous handler, which is released only after the lock
  // guard is gone, so a destructor that calls back into this object does not deadlock on
  // serviceMutex_.
  serverStatusHandler_.swap(handler);
}

}  // namespace oxdatatransceiver

namespace oxdatatransceiver {

std::shared_ptr<IClassicalFileTransferStatusHandlerClient> ParticipantOptionsClassicalFileTransfer::GetClientStatusHandler()
    const {
  if (GetParticipantMode() != ParticipantMode::Client) return nullptr;
  std::lock_guard<std::mutex> lock(serviceMutex_);
  // The client's handler is held weakly: once its owner drops it, this yields null, so callers
  // must check each result.
  return clientStatusHandler_.lock();
}

void ParticipantOptionsClassicalFileTransfer::SetClientStatusHandler(
    const std::shared_ptr<IClassicalFileTransferStatusHandlerClient>& handler) {
  if (GetParticipantMode() != ParticipantMode::Client) return;
  std::lock_guard<std::mutex> lock(serviceMutex_);
  clientStatusHandler_ = handler;
}

// Takes no lock itself, since the getters lock the non-recursive serviceMutex_. A mode that is
// neither Client nor Server ends in the server getter and gives null.
std::shared_ptr<IClassicalFileTransferStatusHandlerBase> ParticipantOptionsClassicalFileTransfer::GetSideStatusHandler()
    const {
  if (GetParticipantMode() == ParticipantMode::Client) return GetClientStatusHandler();
  return GetServerStatusHandler();
}

}  // namespace oxdatatransceiver
