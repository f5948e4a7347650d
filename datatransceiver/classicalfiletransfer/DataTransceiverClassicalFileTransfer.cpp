#include "datatransceiver/classicalfiletransfer/DataTransceiverClassicalFileTransfer.h"

#include <boost/format.hpp>

#include <utility>
#include <vector>

#include "authentication/records/RCAccessControl.h"
#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/ITransferSocket.h"
#include "datatransceiver/TransferSessionOptions.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferServerAllowedOperations.h"
#include "datatransceiver/classicalfiletransfer/DataTransceiverInstanceClassicalFileTransferClient.h"
#include "datatransceiver/classicalfiletransfer/DataTransceiverInstanceClassicalFileTransferServer.h"

namespace oxdatatransceiver {

namespace {

void LogIf(int level, const boost::wformat& format) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogFormatted(format, level);
}

bool AllowsFileTransfer(const oxclientbase::RCAccessControl& accessControl) {
  return accessControl.GetFileTransfer() == oxclientbase::RCAccessControl::Allowed;
}

}  // namespace

DataTransceiverClassicalFileTransfer::InstanceMaker DataTransceiverClassicalFileTransfer::DefaultInstanceMaker() {
  return [](ParticipantMode mode, const std::shared_ptr<ParticipantOptionsClassicalFileTransfer>& options,
            const std::shared_ptr<DataTransceiverCommandsService>& service) -> std::shared_ptr<Instance> {
    if (mode == ParticipantMode::Client)
      return std::make_shared<DataTransceiverInstanceClassicalFileTransferClient>(
          options, Instance::MakeProtocol(options, service), service);
    if (mode != ParticipantMode::Server) return nullptr;
    return std::make_shared<DataTransceiverInstanceClassicalFileTransferServer>(
        options, Instance::MakeProtocol(options, service), service);
  };
}

DataTransceiverClassicalFileTransfer::DataTransceiverClassicalFileTransfer(
    std::shared_ptr<DataTransceiverCommandsService> service, InstanceMaker maker)
    : service_(std::move(service)), maker_(std::move(maker)) {}

DataTransceiverClassicalFileTransfer::~DataTransceiverClassicalFileTransfer() = default;

void DataTransceiverClassicalFileTransfer::CreateParticipantInstance(const ParticipantIdentifier& participant,
                                                                     const oxclientbase::RCAccessControl& accessControl) {
  if (HasInstance(participant)) return;
  const std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options = GetParticipantOptions(participant);
  if (!options) return;
  options->SetParticipantIdentifier(participant);
  options->SetCommandsService(service_);
  options->SetFlagTwo(fileTransferAllowed_.load());
  const ParticipantMode mode = options->GetParticipantMode();
  if (mode != ParticipantMode::Client && mode != ParticipantMode::Server) return;
  if (mode == ParticipantMode::Server) {
    std::shared_ptr<IClassicalFileTransferStatusHandlerServer> handler;
    {
      std::lock_guard lock(handlerMutex_);
      handler = statusHandler_;
    }
    options->SetServerStatusHandler(std::move(handler));
    options->GetAllowedOperations()->SetEnabled(AllowsFileTransfer(accessControl));
  }
  const std::shared_ptr<Instance> instance = maker_ ? maker_(mode, options, service_) : nullptr;
  if (!instance) {
    LogIf(300, boost::wformat(L"DataTransceiverClassicalFileTransfer::CreateInstance: no instance for mode %1%") %
                   static_cast<int>(mode));
    return;
  }
  // Made after the transceiver stopped: nothing may wait on its stream.
  if (stopped_.load()) instance->Stop();
  instance->OpenStream();
  AddInstance(participant, instance);
}

void DataTransceiverClassicalFileTransfer::ProcessLegacyCommand(const std::shared_ptr<oxhelper::BCommand>&) {}

bool DataTransceiverClassicalFileTransfer::AddInstance(const ParticipantIdentifier& participant,
                                                       std::shared_ptr<Instance> instance) {
  const bool added = DataTransceiverBase::AddInstance(participant, std::move(instance));
  TellInstanceCount();
  return added;
}

bool DataTransceiverClassicalFileTransfer::RemoveInstance(const ParticipantIdentifier& participant) {
  const bool removed = DataTransceiverBase::RemoveInstance(participant);
  TellInstanceCount();
  return removed;
}

void DataTransceiverClassicalFileTransfer::TellInstanceCount() {
  std::lock_guard order(countMutex_);
  const std::vector<std::shared_ptr<Instance>> instances = GetInstances();
  const bool several = instances.size() > 1;
  for (const std::shared_ptr<Instance>& instance : instances) instance->SetSeveralParticipants(several);
}

void DataTransceiverClassicalFileTransfer::ReceivedLegacyCommand(const std::shared_ptr<oxhelper::BCommand>& command,
                                                                 ParticipantMode mode) {
  if (!command) return;
  if (mode == ParticipantMode::None) {
    ReceivedLegacySessionCommand(command);
    return;
  }
  if (mode != ParticipantMode::Client && mode != ParticipantMode::Server) return;
  if (command->GetCommandType() < kFirstClassicalFileTransferCommandType) {
    LogIf(300, boost::wformat(L"DataTransceiverClassicalFileTransfer::ReceivedLegacyCommand: Unexpected CommandType %1%") %
                   static_cast<int>(command->GetCommandType()));
    return;
  }
  if (mode == ParticipantMode::Client)
    ReceivedLegacyClientCommand(command);
  else
    ReceivedLegacyServerCommand(command);
}

void DataTransceiverClassicalFileTransfer::ReceivedLegacySessionCommand(
    const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!GetTransferSessionOptions()) {
    LogIf(300, boost::wformat(
                   L"DataTransceiverClassicalFileTransfer::ReceivedLegacySessionCommand: serverInstanceOptions not set"));
    return;
  }
  if (command->GetCommandType() != kAccessAnnouncementType) return;
  const auto [size, value] = command->GetParamByte(kAccessAnnouncementParam);
  if (size == 1) fileTransferAllowed_.store(value != 0);
}

void DataTransceiverClassicalFileTransfer::ReceivedLegacyClientCommand(
    const std::shared_ptr<oxhelper::BCommand>& command) {
  const std::shared_ptr<Instance> instance = GetInstance(command->GetSourceParticipant());
  if (instance && instance->ProcessClassicalCommand(command)) return;
  if (!instance && command->GetCommandType() == ClassicalFileTransferCommandType::EndSession) return;
  LogIf(200, boost::wformat(
                 L"DataTransceiverClassicalFileTransfer::ReceivedLegacyClientCommand: Recipient not found. CommandType %1%") %
                 static_cast<int>(command->GetCommandType()));
}

void DataTransceiverClassicalFileTransfer::ReceivedLegacyServerCommand(
    const std::shared_ptr<oxhelper::BCommand>& command) {
  const ParticipantIdentifier participant = command->GetSourceParticipant();
  std::shared_ptr<Instance> instance = GetInstance(participant);
  if (command->GetCommandType() == ClassicalFileTransferCommandType::Session) {
    if (!instance) {
      CreateParticipantInstance(participant, SessionAccessControl());
      instance = GetInstance(participant);
    }
    if (instance && !instance->IsAnyTransferActive() && !instance->Start()) {
      RemoveInstance(participant);
      instance.reset();
    }
  }
  if (instance) {
    if (instance->ProcessClassicalCommand(command)) return;
  } else if (command->GetCommandType() == ClassicalFileTransferCommandType::EndSession) {
    return;
  }
  LogIf(300, boost::wformat(
                 L"DataTransceiverClassicalFileTransfer::ReceivedLegacyServerCommand: Recipient not found. CommandType %1%") %
                 static_cast<int>(command->GetCommandType()));
  if (GetTransferSessionOptions()) SendSessionStartFailedReply(*command);
}

void DataTransceiverClassicalFileTransfer::SendSessionStartFailedReply(const oxhelper::BCommand& command) {
  OXCmdClassicalFileTransferError reply(kClassicalFileTransferCommandClass);
  reply.SetStreamType(kRefusalStreamType);
  const auto [size, operationId] = command.GetParamInt(ClassicalFileTransferParam::OperationId);
  reply.AddParamInt(ClassicalFileTransferParam::OperationId, size == 4 ? operationId : 0);
  reply.AddParamInt(ClassicalFileTransferParam::ErrorType, ClassicalFileTransferErrorType::Refused);
  reply.AddParamInt(ClassicalFileTransferParam::RefusedRequest, ClassicalFileTransferRefusedRequest::Session);
  reply.AddParamInt(ClassicalFileTransferParam::ProtocolValue, kClassicalFileTransferProtocolValue);
  const std::shared_ptr<TransferSessionOptions> options = GetTransferSessionOptions();
  const std::shared_ptr<ITransferSocket> socket = options ? options->GetTransferSocket() : nullptr;
  if (!socket) {
    LogIf(300, boost::wformat(L"CFileTransferThreadServer::SendSessionStartFailedReply: Socket is null."));
    return;
  }
  socket->SendCommand(reply, {}, ITransferSocket::kPriorityClass, ITransferSocket::kProcessTypes);
}

void DataTransceiverClassicalFileTransfer::SetStatusHandler(
    const std::shared_ptr<IClassicalFileTransferStatusHandlerServer>& handler) {
  std::shared_ptr<IClassicalFileTransferStatusHandlerServer> previous = handler;
  std::lock_guard lock(handlerMutex_);
  statusHandler_.swap(previous);
}

void DataTransceiverClassicalFileTransfer::SetSessionAccessControl(const oxclientbase::RCAccessControl& accessControl) {
  {
    std::lock_guard lock(accessMutex_);
    sessionAccess_ = accessControl;
  }
  const bool allowed = AllowsFileTransfer(accessControl);
  for (const std::shared_ptr<Instance>& instance : GetInstances()) {
    const auto& options = instance->GetClassicalOptions();
    if (!options || options->GetParticipantMode() != ParticipantMode::Server) continue;
    options->GetAllowedOperations()->SetEnabled(allowed);
    if (!allowed) instance->AbortAllTransfers();
  }
}

oxclientbase::RCAccessControl DataTransceiverClassicalFileTransfer::SessionAccessControl() const {
  std::lock_guard lock(accessMutex_);
  return sessionAccess_;
}

void DataTransceiverClassicalFileTransfer::RefuseServerCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command || command->GetCommandType() < kFirstClassicalFileTransferCommandType ||
      command->GetCommandType() == ClassicalFileTransferCommandType::EndSession) {
    return;
  }
  if (GetTransferSessionOptions()) SendSessionStartFailedReply(*command);
}

void DataTransceiverClassicalFileTransfer::Stop() {
  stopped_.store(true);
  for (const std::shared_ptr<Instance>& instance : GetInstances()) instance->Stop();
}

}  // namespace oxdatatransceiver
