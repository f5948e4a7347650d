/*
 * Builds one HTML page in two halves. StartSelftest writes the head and the device rows, and
 * Finish later adds the test's rows and the verdict lines on the object's own strand. Between them
 * RunTest calls the process-wide hook, and whichever comes first, its answer or the time-out,
 * leads to Finish. The pending handlers hold shared pointers to the object, so it lives through
 * the test without another owner.
 */
#include "transport/connection/CSelftest.h"

#include "core/runtime/Logging.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/runtime/ProductVersion.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/OwnWendrakeID.h"
#include "transport/connection/CHttpConnection.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <mutex>
#include <utility>

namespace oxasiolib {
namespace {

std::mutex g_selftestNetworkTestMutex;
// The slot is allocated once and never deleted, so the hook stays usable while static objects are
// destroyed at exit. Callers hold the mutex above while they use the reference.
CSelftest::NetworkTest& SelftestNetworkTestSlot() {
  static auto* slot = new CSelftest::NetworkTest();
  return *slot;
}

}  // namespace

std::shared_ptr<CSelftest> CSelftest::Create(boost::asio::io_context& service,
                                             const oxhelper::DeadlineTimerFactory& timers) {
  return std::shared_ptr<CSelftest>(new CSelftest(service, timers));
}

CSelftest::CSelftest(boost::asio::io_context& service, const oxhelper::DeadlineTimerFactory& timers)
    : m_strand(boost::asio::make_strand(service)), m_timer(oxhelper::MakeDeadlineTimer(service, timers)) {}

CSelftest::~CSelftest() = default;

void CSelftest::SetNetworkTest(NetworkTest test) {
  // The old hook is swapped out under the lock but destroyed after it is released, so whatever its
  // captures do when they die does not run with the mutex held.
  NetworkTest previous;
  {
    std::lock_guard lock(g_selftestNetworkTestMutex);
    previous = std::exchange(SelftestNetworkTestSlot(), std::move(test));
  }
}

// Rows are valid only between the opening table tag from StartSelftest and the closing one from
// Finish.
void CSelftest::WriteRow(const std::string& name, const std::string& value) {
  m_report += "<tr><td>" + name + "</td><td><b>" + value + "</b></td></tr>";
}

void CSelftest::StartSelftest(const std::shared_ptr<CHttpConnection>& connection) {
  boost::system::error_code error;
  const boost::asio::ip::tcp::endpoint remote = connection->GetSocket().remote_endpoint(error);
  // An unknown peer address matters only for the log; the page is built all the same.
  if (error) {
    oxhelper::LogText(L"CSelftest::StartSelftest() Caught boost-exception: " +
                          oxhelper::StringToWString(error.message()),
                      300);
  } else if (oxhelper::GetLogLevel() <= 100) {
    oxhelper::LogText(L"Selftest called from " + oxhelper::StringToWString(remote.address().to_string()), 100);
  }
  m_connection = connection;
  m_report = "<HTML><HEAD><TITLE>Oxbrindle Selftest</TITLE></HEAD><BODY><H2>Oxbrindle Selftest</H2><table>";
  WriteRow("ID", std::to_string(oxhelper::GetOwnWendrakeID()));
  WriteRow("Machine ", oxhelper::WString2Utf8(oxhelper::GetHostName(), true));
  WriteRow("Version", oxhelper::WString2Utf8(oxhelper::GetVersionString(), true));
  // The first half of the page must be complete here: once the wait and the test are queued,
  // Finish may run on the strand, append to m_report and move it away.
  auto self = shared_from_this();
  oxhelper::AsyncWaitOn(*m_timer, boost::posix_time::microseconds(kTimeoutMicroseconds), m_strand,
                        [self](const boost::system::error_code& ec) { self->HandleTimeOut(ec); });
  boost::asio::post(m_strand, [self] { self->RunTest(); });
}

void CSelftest::RunTest() {
  if (m_finished || m_connection.expired()) return;
  if (m_state == State_Created) m_state = State_TestRun;
  NetworkTest test;
  {
    // The hook is copied under the lock and called outside it, so a test may itself call
    // SetNetworkTest without deadlock.
    std::lock_guard lock(g_selftestNetworkTestMutex);
    test = SelftestNetworkTestSlot();
  }
  if (!test) {
    Finish();
    return;
  }
  auto self = shared_from_this();
  test([self](const std::string& rows, const std::string& text, int networkOk) {
    // The hook may answer from another thread, so the result is copied and posted to the strand,
    // where the members are used.
    boost::asio::post(self->m_strand, [self, rows, text, networkOk] {
      self->HandleNetworkTestDone(rows, text, networkOk);
    });
  });
}

void CSelftest::HandleNetworkTestDone(const std::string& rows, const std::string& text, int networkOk) {
  // A network test that answers after the time-out finished the page changes nothing.
  if (m_finished) return;
  m_testRows = rows;
  m_testText = text;
  m_networkOk = networkOk;
  Finish();
}

void CSelftest::HandleTimeOut(const boost::system::error_code& error) {
  // An error means the wait was cancelled. The flag covers a wait that had already expired, with
  // its handler queued, when Finish cancelled it.
  if (error || m_finished) return;
  m_state = State_TimedOut;
  Finish();
}

void CSelftest::Finish() {
  if (m_finished) return;
  m_finished = true;
  m_timer->Cancel();
  const std::shared_ptr<CHttpConnection> connection = m_connection.lock();
  if (!connection || connection->IsClosing()) return;
  m_report += m_testRows + "</table>" + m_testText + "<P>-> <b>";
  if (m_state == State_TimedOut) {
    m_report += "SELFTEST TIMED OUT";
    oxhelper::LogText(L"CSelftest timed out!", 400);
  } else {
    m_report += "SELFTEST PASSED";
  }
  m_report += "</b></P><P>-> <b>";
  // A time-out reads as critical even though m_networkOk still holds its initial 1, because the
  // state is then 3 and not State_TestRun. Without a hook the state is 1 and the value 1, which
  // gives OK.
  m_report += m_networkOk != 0 && m_state == State_TestRun ? "NETWORK STATUS OK" : "NETWORK STATUS CRITICAL";
  m_report += "</b></P></BODY></HTML>";
  boost::asio::post(connection->GetStrand(), [connection, page = std::move(m_report)] {
    connection->SendHttpResponse(reinterpret_cast<const std::uint8_t*>(page.data()), page.size(),
                                 CHttpConnection::Content_Html, true, {}, 200);
  });
}

}  // namespace oxasiolib
