/*
 * Writes and reads the paths that travel in two encodings, and reads the flag of an Abort.
 */
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"

#include "core/runtime/StringConversion.h"

namespace oxdatatransceiver {

void AddClassicalFileTransferPath(oxhelper::BCommand& command, ClassicalFileTransferPathPair pair,
                                  const std::string& path) {
  command.AddParamStringAOrEmpty(pair.utf8, path);
  command.AddParamString(pair.utf16, oxhelper::Utf82WString(path, true));
}

std::string GetClassicalFileTransferPath(const oxhelper::BCommand& command, ClassicalFileTransferPathPair pair) {
  // Presence decides, not content: a UTF-8 parameter that is there but empty gives an empty path,
  // and the UTF-16 one is not consulted.
  if (command.HasParam(pair.utf8)) return command.GetParamStringA(pair.utf8).second;
  if (!command.HasParam(pair.utf16)) return {};
  return oxhelper::WString2Utf8(command.GetParamString(pair.utf16).second, false);
}

bool ReadClassicalFileTransferAbortFlag(const oxhelper::BCommand& command) {
  const auto [width, value] = command.GetParamByte(ClassicalFileTransferParam::AbortFlag);
  // Both parts must be nonzero: width 1 with value 1 gives true, width 1 with value 0 gives false.
  return width != 0 && value != 0;
}

}  // namespace oxdatatransceiver
