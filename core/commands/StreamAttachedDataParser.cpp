#include "core/commands/StreamAttachedDataParser.h"

#include "core/commands/CCmdDataStream.h"
#include "core/commands/CCommand.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"

namespace oxhelper {

std::shared_ptr<BCommand> StreamAttachedDataParser::ExtractFromCCommand(IBCommandParser& parser,
                                                                        const CCommand& command) {
  try {
    const CCmdDataStream stream(command);
    // GetAttachedData checks the announced length against the body.
    const auto attached = stream.GetAttachedData();
    if (!attached.empty()) parser.AddData(attached.data(), static_cast<std::uint32_t>(attached.size()), 0);
    return parser.Parse();
  } catch (const CException& e) {
    // CCmdDataStreamException for a bad carrier command; a plain CException
    // when the parser refuses the data (size limit, inflate limit).
    LogException(L"StreamAttachedDataParser::ExtractFromCCommand()", e);
    return nullptr;
  }
}

}  // namespace oxhelper
