#pragma once
// Fills a session's connection parameters from the network side's
// commands: the announcement of an incoming session (class 2, type 5) and
// the session change mode of an outgoing one (class 2, type 3). Every field
// of a row is assigned whether or not its parameter came: an absent number
// reads as 0, an absent flag as false, an absent text as empty; only the
// 64-bit value of the announcement is kept unless its parameter came.

#include "core/commands/BCommand.h"

namespace oxshared {
class CConnectParam;
}

namespace oxsessionmanagement {

// The announcement's rows, the session ID first; origin 5.
void FillFromAnnouncement(oxshared::CConnectParam& param, const oxhelper::BCommand& command);

// The change mode's rows up to the local-connection flag (origin 1 when
// `created`), and the rows after it.
void FillChangeModeHead(oxshared::CConnectParam& param, const oxhelper::BCommand& command, bool created);
void FillChangeModeTail(oxshared::CConnectParam& param, const oxhelper::BCommand& command);

}  // namespace oxsessionmanagement
