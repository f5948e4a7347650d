#pragma once
// The transfer library's multi interface inside the I/O service: one multi
// handle and one share handle (DNS answers and TLS sessions shared by all
// transfers) per HTTP client, no thread of its own and no polling. The
// library's sockets are opened as I/O-service TCP sockets and watched for the
// directions it asks for (one wait per direction at most); its timer is one
// deadline timer of the timer seam; a wait's or the timer's completion calls
// curl_multi_socket_action, after which finished transfers are reported to
// their CurlEasy's handler. Idle easy handles wait in a pool for the next
// attempt.
//
// Everything runs on the client's strand. The object is owned through a
// shared pointer whose last owner, on any thread, only posts the deletion
// onto the strand: the library is never called from another thread. A
// deletion still queued when the I/O service goes away deletes the object
// as the queue is destroyed (no worker runs then). Pending waits hold the
// object weakly: a connection kept open by a server never keeps the handles
// alive once the client is gone.

#include "core/runtime/DeadlineTimer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace oxhttp {

class CurlEasy;

// The library calls that make and free a CurlMultiShared's two handles; tests
// replace them to see when and where they run, or to make one fail.
struct CurlLibraryCalls {
  std::function<CURLM*()> multiInit = &curl_multi_init;
  std::function<CURLMcode(CURLM*)> multiCleanup = &curl_multi_cleanup;
  std::function<CURLSH*()> shareInit = &curl_share_init;
  std::function<CURLSHcode(CURLSH*)> shareCleanup = &curl_share_cleanup;
};

class CurlMultiShared {
 public:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  using LibraryCalls = CurlLibraryCalls;

  // Throws oxhelper::CException when a handle cannot be made or set up
  // ("curl_multi_init failed", "curl_share_init failed",
  // "CurlMulti: curl_multi_setopt(NAME) failed: TEXT"); what was made is
  // cleaned up first. An empty factory is the timer seam's default.
  static std::shared_ptr<CurlMultiShared> Create(std::shared_ptr<Strand> strand,
                                                 const oxhelper::DeadlineTimerFactory& timers = {},
                                                 LibraryCalls calls = LibraryCalls());
  // Cleans up the multi and the share handle, the pooled easy handles and the
  // remaining sockets.
  ~CurlMultiShared();
  CurlMultiShared(const CurlMultiShared&) = delete;
  CurlMultiShared& operator=(const CurlMultiShared&) = delete;

  const std::shared_ptr<Strand>& GetStrand() const { return strand_; }
  // Gives `easy` an easy handle attached to the multi handle (from the pool,
  // or a new one); false when there is none.
  bool GetEasyHandle(CurlEasy& easy);
  // Takes the handle of `easy` back into the pool, reset.
  void Detach(CurlEasy& easy);
  // Lets the library act on its time-outs and on resumed transfers now.
  void RunMultiSocketActionTimeout();

  // The library's callbacks; the data pointer is the CurlMultiShared. Public
  // so that tests call them as the library does (on the strand).
  static int CurlSocketCallback(CURL* easy, curl_socket_t s, int what, void* data, void* socketData);
  static int CurlMultiTimerCallback(CURLM* multi, long milliseconds, void* data);
  // Opens a TCP socket for a 16-byte IPv4 or a 28-byte IPv6 address; any
  // other socket type, protocol or address gets CURL_SOCKET_BAD.
  static curl_socket_t CurlOpensocketCallback(void* data, curlsocktype purpose, struct curl_sockaddr* address);
  // 0 when the socket was one of ours, 1 otherwise.
  static int CurlClosesocketCallback(void* data, curl_socket_t s);

 private:
  struct SocketRecord;
  enum Direction { kRead = 1, kWrite = 2 };

  CurlMultiShared(std::shared_ptr<Strand> strand, const oxhelper::DeadlineTimerFactory& timers, LibraryCalls calls);
  void MakeHandles();
  bool Attach(CURL* handle);
  void RemoveFromMulti(CURL* handle);
  void WatchSocket(curl_socket_t s, SocketRecord& record);
  void StartWait(curl_socket_t s, SocketRecord& record, Direction direction);
  void AsioSocketCallback(curl_socket_t s, std::uint64_t recordId, Direction direction, boost::system::error_code error,
                          bool startFailed);
  void CloseSocket(curl_socket_t s);
  void OnTimer(const boost::system::error_code& error);
  void ProcessFinishedTransfers();
  boost::asio::io_context& Io() const;

  std::weak_ptr<CurlMultiShared> weakSelf_;
  std::shared_ptr<Strand> strand_;
  std::unique_ptr<oxhelper::IDeadlineTimer> timer_;
  CURLM* multiHandle_ = nullptr;
  CURLSH* shareHandle_ = nullptr;
  std::map<curl_socket_t, std::unique_ptr<SocketRecord>> sockets_;
  std::uint64_t nextRecordId_ = 0;
  std::vector<CURL*> pool_;
  LibraryCalls calls_;
};

}  // namespace oxhttp
