/*
 * Translates a raw acknowledgement into the error code and reply command that a sender's handler
 * expects.
 */
#include "core/commands/AckWrapper.h"

#include "core/commands/RCommandErrorCategory.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"

#include <boost/format.hpp>

namespace oxrcmd {

void AckWrapper(const ReplyHandler& handler, std::int32_t ackResult, std::uint32_t senderId,
                const oxhelper::ByteArrayTuple& payload) {
  if (!handler) return;
  boost::system::error_code ec = AckResultToErrorCode(ackResult);
  oxhelper::BCommand reply;
  // Success without a payload is valid: the handler then gets no error and an empty command.
  if (!ec && payload.first != 0) {
    try {
      reply.Deserialize(payload);
    } catch (const oxhelper::CException&) {
      oxhelper::LogFormatted(boost::wformat(L"oxrcmd::AckWrapper(): deserialize of data failed from %1%") % senderId,
                             200);
      // A reply read half-way is not a reply: the sender learns that it failed.
      ec = MakeRCommandError(Error_Unknown);
      reply = oxhelper::BCommand();
    }
  }
  // Called outside the try block, so an exception from the handler is not taken for a parse
  // failure.
  handler(ec, reply);
}

}  // namespace oxrcmd
