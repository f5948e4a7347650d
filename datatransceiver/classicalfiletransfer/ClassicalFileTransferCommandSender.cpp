/*
 * Labels one partner's file-transfer commands and passes them to the session's socket. The
 * labelling mode is settled at construction, while the stream id may change later. Send looks the
 * socket up anew on each call and queues nothing: a command that cannot go out comes back as
 * false.
 */
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommandSender.h"

#include <utility>

#include "core/commands/BCommand.h"
#include "datatransceiver/ITransferSession.h"
#include "datatransceiver/ITransferSocket.h"
#include "datatransceiver/TransferSessionOptions.h"

namespace oxdatatransceiver {
namespace {

bool PartnerTakesMeetingCommands(const std::shared_ptr<TransferSessionOptions>& options) {
  if (!options) return false;
  const std::shared_ptr<ITransferSession> session = options->GetSession().lock();
  return session && session->PartnerSupportsMeetingCommands();
}

}  // namespace

// useStream_ is computed from the member, not from the moved-from parameter. This relies on
// sessionOptions_ being declared before useStream_ in the class.
ClassicalFileTransferCommandSender::ClassicalFileTransferCommandSender(
    std::shared_ptr<TransferSessionOptions> sessionOptions)
    : sessionOptions_(std::move(sessionOptions)), useStream_(PartnerTakesMeetingCommands(sessionOptions_)) {}

void ClassicalFileTransferCommandSender::Stamp(oxhelper::BCommand& command) const {
  if (useStream_)
    command.SetStreamId(static_cast<std::int32_t>(streamId_.load()));
  else
    command.SetStreamType(kLegacyStreamType);
}

bool ClassicalFileTransferCommandSender::Send(oxhelper::BCommand& command) const { return Send(command, {}); }

bool ClassicalFileTransferCommandSender::Send(oxhelper::BCommand& command,
                                              const ITransferSocket::ReplyCallback& sent) const {
  const std::shared_ptr<ITransferSocket> socket = sessionOptions_ ? sessionOptions_->GetTransferSocket() : nullptr;
  // Any state other than 1 counts as not open.
  if (!socket || socket->IsConnected() != 1) return false;
  const ITransferSocket::ReplyCallback kept = useStream_ ? sent : ITransferSocket::ReplyCallback();
  return socket->SendCommand(command, kept, ITransferSocket::kPriorityClass, ITransferSocket::kProcessTypes) == 1;
}

}  // namespace oxdatatransceiver
