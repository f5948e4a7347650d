#pragma once
// The network self test behind "/selftest" of the tunnel's server end: a
// small HTML page with the device's ID, host name and version, what an
// optional network test reports (table rows, a text, a verdict), and the
// verdict lines. One object per request; it holds the requesting connection
// only weakly and gives the network test at most 4 seconds. The page goes out
// through the connection as a 200 answer with "Connection: close"; a
// connection that is gone or closing by then gets nothing.
//
// The network test is a process-wide hook; without one the test passes at
// once. A network test that answers after the time-out changes nothing: the
// page is finished once.
//
// The test steps, the hook's completion, the time-out and the finish run on
// the object's strand.

#include "core/runtime/DeadlineTimer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace oxasiolib {

class CHttpConnection;

class CSelftest : public std::enable_shared_from_this<CSelftest> {
 public:
  // What the network test hands back: table rows, a text after the table,
  // and whether the network is fine (non-zero).
  using NetworkTestDone = std::function<void(const std::string& rows, const std::string& text, int networkOk)>;
  using NetworkTest = std::function<void(NetworkTestDone done)>;

  enum State : std::int32_t { State_Created = 0, State_TestRun = 1, State_TimedOut = 3 };

  static constexpr std::int64_t kTimeoutMicroseconds = 4000000;

  // On the service, with timers of the factory (the default one when empty).
  static std::shared_ptr<CSelftest> Create(boost::asio::io_context& service,
                                           const oxhelper::DeadlineTimerFactory& timers = {});

  // Installs the process-wide network test; an empty one removes it.
  static void SetNetworkTest(NetworkTest test);

  CSelftest(const CSelftest&) = delete;
  CSelftest& operator=(const CSelftest&) = delete;
  ~CSelftest();

  // Begins the page, arms the time-out and posts the test. On the
  // connection's strand (its request loop calls it).
  void StartSelftest(const std::shared_ptr<CHttpConnection>& connection);

 private:
  CSelftest(boost::asio::io_context& service, const oxhelper::DeadlineTimerFactory& timers);

  void RunTest();
  void HandleTimeOut(const boost::system::error_code& error);
  void HandleNetworkTestDone(const std::string& rows, const std::string& text, int networkOk);
  void Finish();
  void WriteRow(const std::string& name, const std::string& value);

  std::int32_t m_state = State_Created;
  std::weak_ptr<CHttpConnection> m_connection;
  std::string m_report;
  std::string m_testRows;
  std::string m_testText;
  std::int32_t m_networkOk = 1;
  bool m_finished = false;
  boost::asio::strand<boost::asio::io_context::executor_type> m_strand;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_timer;
};

}  // namespace oxasiolib
