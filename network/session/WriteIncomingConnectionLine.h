#pragma once
// The incoming-connections log: when "LogIncomingConnections" is set, every
// incoming session that ran leaves one line in "Connections_incoming.txt" of
// the given directory (the session statistics call this when such a session
// ends). A line is a line feed and eight tab-separated fields: the partner's
// ID, the caller's text, start and end ("%d-%m-%Y %H:%M:%S", local time),
// the caller's text (empty on this platform), the connection type's name
// ("RemoteControl", "Filetransfer", ...), two more texts of the caller.
//
// The caller's texts may come from a partner (its name): a tab, carriage
// return or line feed in them is written as a space, so that no text forges
// a field or a line. Lines are appended under one process-wide mutex.

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <string>

namespace oxnetwork {

inline constexpr wchar_t kIncomingConnectionsFileName[] = L"Connections_incoming.txt";

// The times are universal times. Nothing when the setting is false or no
// client settings are published; a file that cannot be written is logged by
// the writer and the line is lost.
void WriteIncomingConnectionLine(const std::wstring& directory, const std::wstring& partnerId,
                                 const std::wstring& field5, const std::wstring& field2,
                                 const boost::posix_time::ptime& start, const boost::posix_time::ptime& end,
                                 std::int32_t connectionType, const std::wstring& field7, const std::wstring& field8);

}  // namespace oxnetwork
