/*
 * Holds two separate answers per stream type: the default list and the masks this client supports.
 * They differ on purpose of use, so a change to one does not reach the other: StreamType_Video has
 * 1 in the list but 0 from IsStreamTypeSupported.
 */
#include "participants/StreamFeatures.h"

#include "core/commands/StreamType.h"

namespace oxhelper {

std::vector<std::uint64_t> CreateDefaultStreamFeatures() {
  std::vector<std::uint64_t> features(kStreamTypeCount, 1);
  for (const std::uint32_t type : {StreamType_Unknown, StreamType_RemoteAudio, StreamType_RemoteAudioControl,
                                   StreamType_Print}) {
    features[type] = 0;
  }
  return features;
}

std::uint64_t IsStreamTypeSupported(std::int64_t streamType) {
  switch (streamType) {
    case StreamType_Video:
    case StreamType_VPN:
    case StreamType_FileBox:
    case StreamType_DragDrop:
    case StreamType_Print:
    case StreamType_Clipboard:
      return 0;
    case StreamType_Screen:
    case StreamType_ScreenVideo:
      return GetDefaultScreenStreamMask();
    default:
      // Negative types, 0 and those above StreamType_VoIP_Data all give 0.
      return streamType >= 1 && streamType <= StreamType_VoIP_Data ? 1 : 0;
  }
}

}  // namespace oxhelper
