// Parses arbitrary bytes as a command wire form, then reads the header envelope
// of what was parsed; a parsed command must also survive writing it again.
#include "core/commands/BCommand.h"
#include "core/commands/SharedWireForm.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace oxfuzz::b_command_deserialize_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging(0);  // build every log text, including the dumps
  (void)quiet;

  // The sharing reader accepts exactly what the copying one does, and reads the same command.
  {
    const oxhelper::ByteArrayTuple source = oxhelper::MakeByteArrayTuple(data, size);
    oxhelper::BCommand copied;
    oxhelper::BCommand shared;
    const bool copiedOk = copied.DeserializeComplete(source);
    if (oxhelper::DeserializeCompleteSharing(shared, source) != copiedOk) std::abort();
    if (copiedOk && !(shared == copied)) std::abort();
  }

  oxhelper::BCommand command;
  std::size_t used = 0;
  try {
    command.Deserialize(data, size);
    used = oxhelper::BCommand().TryDeserialize(data, size);
    if (used == 0 || used > size) std::abort();
  } catch (const oxhelper::CException&) {
    oxhelper::BCommand tried;
    if (tried.TryDeserialize(data, size) != 0) std::abort();  // the two parsers must agree
    return 0;
  }

  // What was read writes to a form no longer than the input (repeated ids
  // collapse) that parses back to the same command and exactly fills its bytes.
  const auto wire = command.Serialize();
  if (wire.first > used || command.GetSerializedSize() != wire.first) std::abort();
  oxhelper::BCommand reparsed;
  if (!reparsed.DeserializeComplete(wire) || !(reparsed == command)) std::abort();

  try {
    command.ReadHeaderParam();
    if (command.HasParam(oxhelper::BCommandParam::HeaderEnvelope) &&
        command.GetParam(oxhelper::BCommandParam::HeaderEnvelope).first != 0) {
      std::abort();  // a successful read removes the envelope
    }
    // The header read back must write again and read to the same values.
    oxhelper::BCommand copy(command);
    copy.WriteHeaderParam();
    oxhelper::BCommand again(copy.GetCommandType());
    const auto envelope = copy.GetParam(oxhelper::BCommandParam::HeaderEnvelope);
    if (envelope.first != 0) {
      again.AddParamByteArray(oxhelper::BCommandParam::HeaderEnvelope, envelope);
      again.ReadHeaderParam();
      if (again.GetStreamType() != command.GetStreamType() || again.GetFlags() != command.GetFlags() ||
          again.GetCompressionType() != command.GetCompressionType() ||
          again.GetBucketId() != command.GetBucketId() ||
          again.GetTargetParticipant() != command.GetTargetParticipant()) {
        std::abort();
      }
    }
  } catch (const oxhelper::CException&) {
  }
  return 0;
}

}  // namespace oxfuzz::b_command_deserialize_fuzz
