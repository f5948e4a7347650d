/*
 * Builds a table indexed by stream type: 1 for the plain types named here, a stream mask for the
 * two screen types, and 0 for a type not named.
 */
#include "statistics/StreamTypeSupportList.h"

#include "core/commands/StreamType.h"

namespace oxhelper {

std::vector<std::uint64_t> CreateStreamTypeSupportList() {
  std::vector<std::uint64_t> list(kStreamTypeCount, 0);
  for (const StreamType type :
       {StreamType_Misc, StreamType_Audio, StreamType_Chat, StreamType_File, StreamType_RemoteAudio,
        StreamType_RemoteAudioControl, StreamType_RemoteSupport, StreamType_RS_Misc, StreamType_RS_Monitoring,
        StreamType_RS_Apps, StreamType_RS_Processes, StreamType_RS_Configuration, StreamType_RS_Logs,
        StreamType_RS_Screenshot, StreamType_RS_Chat, StreamType_RS_Legacy, StreamType_VoIP_Control,
        StreamType_VoIP_Data}) {
    // The type is used directly as an unchecked index, so each value listed must be below
    // kStreamTypeCount.
    list[type] = 1;
  }
  // Asked once per screen type, the screen type first.
  list[StreamType_Screen] = GetDefaultScreenStreamMask();
  list[StreamType_ScreenVideo] = GetDefaultScreenStreamMask();
  return list;
}

}  // namespace oxhelper
