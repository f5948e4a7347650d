/*
 * Maps a type number to fixed log text through a switch over the enumerators.
 */
#include "datatransceiver/DataTransceiverType.h"

namespace oxdatatransceiver {

std::wstring DataTransceiverTypeToString(std::int32_t type) {
  switch (static_cast<DataTransceiverType>(type)) {
    case DataTransceiverType::ClassicalFileTransfer:
      return L"ClassicalFileTransfer";
    case DataTransceiverType::FileBox:
      return L"FileBox";
    case DataTransceiverType::SendFile:
      return L"SendFile";
    case DataTransceiverType::DragAndDrop:
      return L"DragAndDrop";
    case DataTransceiverType::Clipboard:
      return L"Clipboard";
    case DataTransceiverType::Cloud:
      return L"Cloud";
  }
  // Numbers outside 0 to 5 land here, such as kNoDataTransceiver (1000): the enum's fixed
  // underlying type makes the cast valid.
  return L"Unknown";
}

}  // namespace oxdatatransceiver
