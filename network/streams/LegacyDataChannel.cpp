/*
 * Gives the channel's classes their level-checked logging and their way onto the session's strand.
 */
#include "network/streams/LegacyDataChannel.h"

#include "core/runtime/Logging.h"
#include "network/session/OXSessionInformation.h"
#include "transport/session/IRemoteSession.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

namespace oxnetwork::legacychannel {

// A line passes when its level is at least the configured one: at 300, lines of 300 and 400 appear
// and one of 100 does not.
void Log(const boost::wformat& format, int level) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogFormatted(format, level);
}

bool PostToSessionStrand(OXSessionInformation& session, const wchar_t* who, const wchar_t* what,
                         std::function<void()> work) {
  const std::shared_ptr<oxasiolib::IRemoteSession> remote = session.LockRemoteSessionObject();
  if (!remote) {
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogFormatted(boost::wformat(L"%1%[%2%]: no remote session, %3% dropped") % who %
                                 session.remoteSessionId % what,
                             300);
    }
    return false;
  }
  // Posting never runs the work inside the caller. The lock keeps the record alive while the work
  // runs, but protects a captured raw pointer only if its object lives as long as the record.
  boost::asio::post(remote->GetStrand(), [weak = session.GetWeakSelf(), work = std::move(work)]() {
    if (const std::shared_ptr<OXSessionInformation> held = weak.lock()) work();
  });
  return true;
}

}  // namespace oxnetwork::legacychannel
