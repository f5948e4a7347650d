/*
 * Turns the numeric transport codes into boost error codes whose category supplies a fixed text,
 * so that callers can compare, pass on and print them like system errors.
 */
#include "transport/connection/AsioLibCategory.h"

namespace oxasiolib {
namespace {

// Null stands for a code without a text, and message() then builds the fallback:
// AsioLib_NoStreamReceiver (16) gives "Unknown AsioLib-Error: 16".
const char* AsioLibMessageText(int value) {
  switch (value) {
    case AsioLib_RemoteSessionEnding: return "RemoteSession is already ending";
    case AsioLib_ConnectionStopping: return "Connection is already stopping";
    case AsioLib_ConnectionClosing: return "Connection is already closing";
    case AsioLib_SendQueueLimitReached: return "Connection SendQueue limit reached";
    case AsioLib_FinalCommandQueued: return "Final CCommand is already in SendQueue";
    case AsioLib_AckHandlerNotSupported: return "Ack handler not supported because CCommand V2 is not supported";
    case AsioLib_WrongMagicCode: return "Wrong MagicCode";
    case AsioLib_LengthTooLong: return "Length too long";
    case AsioLib_OffsetTooShort: return "Offset too short";
    case AsioLib_OffsetTooLong: return "Offset too long";
    case AsioLib_WrongState: return "Wrong state";
    case AsioLib_NotEnoughData: return "Not enough data";
    case AsioLib_NoRemoteSession: return "No RemoteSession available";
    case AsioLib_NoGatewaySession: return "No GatewaySession available";
    case AsioLib_CarrierMissing: return "Carrier missing";
    case AsioLib_ConnectionMissing: return "Connection missing";
    default: return nullptr;
  }
}

}  // namespace

const char* AsioLibCategory::name() const noexcept { return "AsioLib"; }

std::string AsioLibCategory::message(int value) const {
  if (const char* text = AsioLibMessageText(value)) return text;
  return "Unknown AsioLib-Error: " + std::to_string(value);
}

// Boost tells categories of this kind apart by address, so two error codes are equal only if both
// refer to this one object. The first call creates it, and the language runs that creation once
// even when several threads arrive together.
const boost::system::error_category& GetAsioLibCategory() {
  // Never destroyed: error codes of it may be formatted during static destruction.
  static const AsioLibCategory* category = new AsioLibCategory();
  return *category;
}

boost::system::error_code MakeAsioLibError(int value) { return {value, GetAsioLibCategory()}; }

}  // namespace oxasiolib
