// Any class-3 command the network side forwards from the servers through the
// master-message and invitation handlers, their jobs run on the strand.
// Whatever arrives, no job throws, and the invitation signal fires only for
// a parameter 34 that holds a command (the one it carried).
//
// Input: one byte for the command type (0 31, 1 72, else the byte itself),
// one byte of flags (bit 0: parameter 7, bit 1: parameter 30, bit 2:
// parameter 7 is 16, bit 3: it is 6, bit 4: parameter 34), four bytes for
// parameter 7 and four for parameter 30 (little-endian, taken when their flag
// asks and no fixed kind does), then the bytes of parameter 34.
#include "core/commands/BCommand.h"
#include "core/runtime/IOServiceStrandDispatcher.h"
#include "fuzz/FuzzSupport.h"
#include "gui/backend/InvitationCommandHandler.h"
#include "gui/backend/MessageLayerCommandHandler.h"

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace oxfuzz::server_message_handlers_fuzz {

namespace {

using oxguibackend::Detail::InvitationCommandHandler;
using oxguibackend::Detail::MessageLayerCommandHandler;

std::int32_t ReadLE(const std::uint8_t* bytes) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                                   static_cast<std::uint32_t>(bytes[2]) << 16 |
                                   static_cast<std::uint32_t>(bytes[3]) << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 10) return 0;
  return oxfuzz::RunQuietly(100, [&] {
    const std::uint8_t type = data[0] == 0 ? 31 : data[0] == 1 ? 72 : data[0];
    const std::uint8_t flags = data[1];
    auto command = std::make_shared<oxhelper::BCommand>(type, 3, std::shared_ptr<const oxhelper::BCommand>());
    if ((flags & 4) != 0) {
      command->AddParamInt(InvitationCommandHandler::kKindParam, InvitationCommandHandler::kInvitationKind);
    } else if ((flags & 8) != 0) {
      command->AddParamInt(MessageLayerCommandHandler::kKindParam, MessageLayerCommandHandler::kMasterMessageKind);
    } else if ((flags & 1) != 0) {
      command->AddParamInt(MessageLayerCommandHandler::kKindParam, ReadLE(data + 2));
    }
    if ((flags & 2) != 0) command->AddParamInt(MessageLayerCommandHandler::kModeParam, ReadLE(data + 6));
    const std::uint8_t* nested = data + 10;
    const std::size_t nestedSize = size - 10;
    if ((flags & 16) != 0) {
      if (nestedSize == 0) {
        command->AddEmptyParam(InvitationCommandHandler::kNestedCommandParam);
      } else {
        command->AddParam(InvitationCommandHandler::kNestedCommandParam, nested, nestedSize);
      }
    }

    boost::asio::io_context io;
    const auto strand = std::make_shared<oxguibackend::IOServiceStrandDispatcher>(io);
    const auto messages = std::make_shared<MessageLayerCommandHandler>(strand);
    const auto invitations = std::make_shared<InvitationCommandHandler>(strand);
    int signals = 0;
    messages->GetMessageSignal().connect([&](const auto&) { ++signals; });
    messages->GetAnswerSignal().connect([&](const auto&, auto) { ++signals; });
    invitations->GetDirectSignal().connect([&](const auto& direct) {
      oxfuzz::Check(direct == command);
      ++signals;
    });
    invitations->GetInvitationSignal().connect([&](const std::shared_ptr<oxhelper::BCommand>& invitation) {
      // Only a parameter 34 that holds a command's wire form, and that command.
      oxhelper::BCommand expected;
      oxfuzz::Check((flags & 16) != 0 && expected.TryDeserialize(nested, nestedSize) != 0);
      oxfuzz::Check(invitation && *invitation == expected);
      ++signals;
    });
    oxfuzz::Check(messages->HandleIpcCommand(command));
    oxfuzz::Check(invitations->HandleIpcCommand(command));
    // Both jobs run here; an exception out of one ends the run (a finding).
    io.run();
    // A command is one kind of message at most.
    oxfuzz::Check(signals <= 1);
  });
}

}  // namespace oxfuzz::server_message_handlers_fuzz
