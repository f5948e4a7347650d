#pragma once
// Reads the attached data of a data-stream carrier command (the bytes after its
// fixed data-stream header) into a command parser.

#include "core/commands/BCommand.h"
#include "core/commands/BCommandParser.h"

#include <memory>

namespace oxhelper {

class CCommand;

class StreamAttachedDataParser {
 public:
  // Hands the attached data of `command` to the parser (attached length 0) and
  // returns the parser's next command. A carrier command that is no readable
  // data-stream command, attached data that run past its body, or a parser
  // that refuses the bytes give a level-300 line and an empty pointer.
  static std::shared_ptr<BCommand> ExtractFromCCommand(IBCommandParser& parser, const CCommand& command);
};

}  // namespace oxhelper
