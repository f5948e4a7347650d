#include "http/CurlMultiShared.h"

#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "http/CurlEasy.h"
#include "http/HttpLogLine.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/format.hpp>
#include <boost/system/system_error.hpp>

#include <curl/curl.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace oxhttp {

namespace {

std::wstring ErrorText(const boost::system::error_code& error) {
  return oxhelper::StringToWString(error.message()) + L" (" + std::to_wstring(error.value()) + L")";
}

bool WantsRead(int what) { return what == CURL_POLL_IN || what == CURL_POLL_INOUT; }
bool WantsWrite(int what) { return what == CURL_POLL_OUT || what == CURL_POLL_INOUT; }

}  // namespace

// One socket opened for the library: a TCP socket of the I/O service.
struct CurlMultiShared::SocketRecord {
  SocketRecord(boost::asio::io_context& io, std::uint64_t id) : socket(io), id(id) {}

  boost::asio::ip::tcp::socket socket;
  // Tells this record's completions from those of an earlier socket of the same number.
  std::uint64_t id;
  // The last poll value the library gave (CURL_POLL_*); REMOVE until it gives one.
  int what = CURL_POLL_REMOVE;
  bool closedByCurl = false;
  bool readWaitPending = false;
  bool writeWaitPending = false;
  // curl_multi_socket_action runs for this socket: it is neither closed nor
  // re-armed from inside the library's callbacks.
  bool inSocketAction = false;
};

std::shared_ptr<CurlMultiShared> CurlMultiShared::Create(std::shared_ptr<Strand> strand,
                                                         const oxhelper::DeadlineTimerFactory& timers,
                                                         LibraryCalls calls) {
  if (!strand) throw oxhelper::CException("CurlMultiShared::Create(): no strand");
  // Once per process; the library's global state is thread-safe in this build.
  static const CURLcode globalInit = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (globalInit != CURLE_OK) {
    throw oxhelper::CException(std::string("curl_global_init failed: ") + curl_easy_strerror(globalInit));
  }
  // Until it is shared, a throw deletes the object, whose destructor cleans
  // up the handles made so far.
  std::unique_ptr<CurlMultiShared> object(new CurlMultiShared(std::move(strand), timers, std::move(calls)));
  object->MakeHandles();
  std::shared_ptr<Strand> deleteOn = object->strand_;
  std::shared_ptr<CurlMultiShared> shared(object.release(), [deleteOn](CurlMultiShared* last) {
    // The handler owns the object: run on the strand it deletes it there;
    // destroyed unrun (the service is going away) it deletes it then.
    std::unique_ptr<CurlMultiShared> owner(last);
    boost::asio::post(*deleteOn, [owner = std::move(owner)]() mutable { owner.reset(); });
  });
  shared->weakSelf_ = shared;
  return shared;
}

CurlMultiShared::CurlMultiShared(std::shared_ptr<Strand> strand, const oxhelper::DeadlineTimerFactory& timers,
                                 LibraryCalls calls)
    : strand_(std::move(strand)), calls_(std::move(calls)) {
  timer_ = oxhelper::MakeDeadlineTimer(Io(), timers);
}

void CurlMultiShared::MakeHandles() {
  multiHandle_ = calls_.multiInit();
  if (multiHandle_ == nullptr) throw oxhelper::CException("curl_multi_init failed");
  const auto check = [](CURLMcode code, const char* name) {
    if (code != CURLM_OK) {
      throw oxhelper::CException(std::string("CurlMulti: curl_multi_setopt(") + name +
                                 ") failed: " + curl_multi_strerror(code));
    }
  };
  check(curl_multi_setopt(multiHandle_, CURLMOPT_SOCKETDATA, static_cast<void*>(this)), "CURLMOPT_SOCKETDATA");
  check(curl_multi_setopt(multiHandle_, CURLMOPT_SOCKETFUNCTION, &CurlMultiShared::CurlSocketCallback),
        "CURLMOPT_SOCKETFUNCTION");
  check(curl_multi_setopt(multiHandle_, CURLMOPT_TIMERDATA, static_cast<void*>(this)), "CURLMOPT_TIMERDATA");
  check(curl_multi_setopt(multiHandle_, CURLMOPT_TIMERFUNCTION, &CurlMultiShared::CurlMultiTimerCallback),
        "CURLMOPT_TIMERFUNCTION");
  shareHandle_ = calls_.shareInit();
  if (shareHandle_ == nullptr) throw oxhelper::CException("curl_share_init failed");
  // No lock functions: every handle of the object is used on its strand only.
  curl_share_setopt(shareHandle_, CURLSHOPT_UNSHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(shareHandle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(shareHandle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

CurlMultiShared::~CurlMultiShared() {
  // The library closes its connections through the close-socket callback
  // while the multi handle is cleaned up; the records are still here for it.
  if (CURLM* multi = std::exchange(multiHandle_, nullptr)) {
    const CURLMcode code = calls_.multiCleanup(multi);
    if (code != CURLM_OK) {
      logline::At(logline::kError, [&] {
        return boost::wformat(L"CurlMultiFree() : curl_multi_cleanup failed: %1%") %
               logline::Text(curl_multi_strerror(code));
      });
    }
  }
  if (CURLSH* share = std::exchange(shareHandle_, nullptr)) {
    const CURLSHcode code = calls_.shareCleanup(share);
    if (code != CURLSHE_OK) {
      logline::At(logline::kError, [&] {
        return boost::wformat(L"CurlSharedFree() : curl_share_cleanup failed: %1%") %
               logline::Text(curl_share_strerror(code));
      });
    }
  }
  while (!pool_.empty()) {
    curl_easy_cleanup(pool_.back());
    pool_.pop_back();
  }
  sockets_.clear();
}

boost::asio::io_context& CurlMultiShared::Io() const { return strand_->get_inner_executor().context(); }

bool CurlMultiShared::GetEasyHandle(CurlEasy& easy) {
  CURL* handle = nullptr;
  if (!pool_.empty()) {
    handle = pool_.back();
    pool_.pop_back();
  } else {
    handle = curl_easy_init();
  }
  if (handle == nullptr) {
    logline::At(logline::kError, L"CurlMultiShared::GetEasyHandle(): curl_easy_init failed");
    return false;
  }
  if (!Attach(handle)) {
    curl_easy_cleanup(handle);
    return false;
  }
  if (easy.handle_ != nullptr) curl_easy_cleanup(easy.handle_);
  easy.handle_ = handle;
  return true;
}

bool CurlMultiShared::Attach(CURL* handle) {
  if (multiHandle_ == nullptr || shareHandle_ == nullptr) return false;
  const auto set = [this, handle](CURLcode code, const char* name) {
    if (code == CURLE_OK) return true;
    logline::At(logline::kError, [&] {
      return boost::wformat(L"CurlMultiShared::Attach(): curl_easy_setopt(%1%) failed: %2%") % logline::Text(name) %
             logline::Text(curl_easy_strerror(code));
    });
    RemoveFromMulti(handle);
    return false;
  };
  if (!set(curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, static_cast<void*>(this)), "CURLOPT_OPENSOCKETDATA") ||
      !set(curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &CurlMultiShared::CurlOpensocketCallback),
           "CURLOPT_OPENSOCKETFUNCTION") ||
      !set(curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(this)), "CURLOPT_CLOSESOCKETDATA") ||
      !set(curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &CurlMultiShared::CurlClosesocketCallback),
           "CURLOPT_CLOSESOCKETFUNCTION") ||
      !set(curl_easy_setopt(handle, CURLOPT_SHARE, shareHandle_), "CURLOPT_SHARE")) {
    return false;
  }
  const CURLMcode code = curl_multi_add_handle(multiHandle_, handle);
  if (code != CURLM_OK) {
    logline::At(logline::kError, [&] {
      return boost::wformat(L"CurlMultiShared::Attach(): curl_multi_add_handle() failed: %1%") %
             logline::Text(curl_multi_strerror(code));
    });
    RemoveFromMulti(handle);
    return false;
  }
  // The library now asks for a timer (usually 0 ms); the transfer starts when
  // it fires, in a later strand turn, after Setup has set every option.
  return true;
}

void CurlMultiShared::RemoveFromMulti(CURL* handle) {
  if (multiHandle_ != nullptr) curl_multi_remove_handle(multiHandle_, handle);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, static_cast<void*>(nullptr));
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, static_cast<curl_opensocket_callback>(nullptr));
  curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(nullptr));
  curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, static_cast<curl_closesocket_callback>(nullptr));
  curl_easy_setopt(handle, CURLOPT_SHARE, static_cast<CURLSH*>(nullptr));
}

void CurlMultiShared::Detach(CurlEasy& easy) {
  if (easy.handle_ == nullptr) return;
  RemoveFromMulti(easy.handle_);
  curl_easy_reset(easy.handle_);
  pool_.push_back(easy.handle_);
  easy.handle_ = nullptr;
}

int CurlMultiShared::CurlSocketCallback(CURL*, curl_socket_t s, int what, void* data, void*) {
  auto* self = static_cast<CurlMultiShared*>(data);
  if (self == nullptr) return 0;
  // The record is found by the socket's number (no pointer is handed to the
  // library that could outlive it).
  const auto it = self->sockets_.find(s);
  if (it == self->sockets_.end()) {
    // Not one the library had us open (its resolver's wake-up socket): left
    // unwatched; the library also checks its resolver on its timer.
    logline::At(logline::kError, L"CurlMultiShared::CurlSocketCallback: unknown socket");
    return 0;
  }
  SocketRecord& record = *it->second;
  record.what = what;
  if (!record.inSocketAction) self->WatchSocket(s, record);
  return 0;
}

void CurlMultiShared::WatchSocket(curl_socket_t s, SocketRecord& record) {
  if (record.what == CURL_POLL_REMOVE) {
    // Closed once the library has both removed and closed it.
    if (record.closedByCurl) CloseSocket(s);
    return;
  }
  if (record.closedByCurl) return;
  // A wait is never cancelled when the library loses interest in its
  // direction; its completion is ignored instead.
  if (WantsRead(record.what) && !record.readWaitPending) {
    record.readWaitPending = true;
    StartWait(s, record, kRead);
  }
  if (WantsWrite(record.what) && !record.writeWaitPending) {
    record.writeWaitPending = true;
    StartWait(s, record, kWrite);
  }
}

void CurlMultiShared::StartWait(curl_socket_t s, SocketRecord& record, Direction direction) {
  const std::weak_ptr<CurlMultiShared> weak = weakSelf_;
  const std::uint64_t id = record.id;
  auto done = boost::asio::bind_executor(*strand_, [weak, s, id, direction](const boost::system::error_code& error) {
    if (std::shared_ptr<CurlMultiShared> self = weak.lock()) self->AsioSocketCallback(s, id, direction, error, false);
  });
  try {
    record.socket.async_wait(
        direction == kRead ? boost::asio::socket_base::wait_read : boost::asio::socket_base::wait_write,
        std::move(done));
  } catch (const boost::system::system_error& failure) {
    // Reported through the same path, so that the library learns of it; the
    // pending flag stays set until then.
    boost::asio::post(*strand_, [weak, s, id, direction, error = failure.code()]() {
      if (std::shared_ptr<CurlMultiShared> self = weak.lock()) self->AsioSocketCallback(s, id, direction, error, true);
    });
  }
}

void CurlMultiShared::AsioSocketCallback(curl_socket_t s, std::uint64_t recordId, Direction direction,
                                         boost::system::error_code error, bool startFailed) {
  if (multiHandle_ == nullptr || shareHandle_ == nullptr) return;
  const auto it = sockets_.find(s);
  if (it == sockets_.end() || it->second->id != recordId) return;
  SocketRecord& record = *it->second;
  if (direction == kWrite) {
    record.writeWaitPending = false;
    if (!WantsWrite(record.what)) return;
  } else {
    record.readWaitPending = false;
    if (!WantsRead(record.what)) return;
  }
  if (!error && direction == kRead) {
    // The reactor reports a reset connection as readable; its error is the
    // socket's pending one, read here so that the library hears of it.
    int pending = 0;
    socklen_t length = sizeof(pending);
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending != 0) {
      error = boost::system::error_code(pending, boost::system::system_category());
    }
  }
  int mask = direction == kRead ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
  if (error) {
    if (error == boost::asio::error::operation_aborted) return;
    const int level = startFailed                                     ? logline::kError
                      : error == boost::asio::error::connection_reset ? logline::kVerbose
                                                                      : logline::kWarning;
    logline::At(level, [&] {
      return boost::wformat(L"CurlMultiShared::AsioSocketCallback(): Error: %1% on socket %2%.") % ErrorText(error) % s;
    });
    mask = CURL_CSELECT_ERR;
  }
  record.inSocketAction = true;
  int running = 0;
  const CURLMcode code = curl_multi_socket_action(multiHandle_, s, mask, &running);
  record.inSocketAction = false;
  if (code != CURLM_OK) {
    logline::At(logline::kError, [&] {
      return boost::wformat(L"CurlMultiShared::AsioSocketCallback(): curl_multi_socket_action() failed: %1%") %
             logline::Text(curl_multi_strerror(code));
    });
  }
  // Re-arms what the library now wants, or closes the socket it removed and
  // closed during the action.
  WatchSocket(s, record);
  ProcessFinishedTransfers();
}

void CurlMultiShared::CloseSocket(curl_socket_t s) {
  const auto it = sockets_.find(s);
  if (it == sockets_.end()) return;
  boost::system::error_code error;
  // Leaves the reactor; pending waits complete as aborted.
  it->second->socket.close(error);
  if (error) {
    logline::At(logline::kWarning, [&] {
      return boost::wformat(L"CurlMultiShared::CloseSocket(): Error %1% while closing socket") % ErrorText(error);
    });
  }
  sockets_.erase(it);
}

int CurlMultiShared::CurlMultiTimerCallback(CURLM*, long milliseconds, void* data) {
  auto* self = static_cast<CurlMultiShared*>(data);
  if (self == nullptr) return 0;
  if (milliseconds < 0) {
    self->timer_->Cancel();
    return 0;
  }
  // A new wait replaces the pending one. Never acted on here: even 0 ms runs
  // the library from the completion, in a later strand turn.
  const std::weak_ptr<CurlMultiShared> weak = self->weakSelf_;
  oxhelper::AsyncWaitOn(*self->timer_, boost::posix_time::milliseconds(milliseconds), *self->strand_,
                        [weak](const boost::system::error_code& error) {
                          if (std::shared_ptr<CurlMultiShared> owner = weak.lock()) owner->OnTimer(error);
                        });
  return 0;
}

void CurlMultiShared::OnTimer(const boost::system::error_code& error) {
  if (multiHandle_ == nullptr || shareHandle_ == nullptr) return;
  if (error == boost::asio::error::operation_aborted) return;
  RunMultiSocketActionTimeout();
}

void CurlMultiShared::RunMultiSocketActionTimeout() {
  if (multiHandle_ == nullptr) return;
  int running = 0;
  const CURLMcode code = curl_multi_socket_action(multiHandle_, CURL_SOCKET_TIMEOUT, 0, &running);
  if (code != CURLM_OK) {
    logline::At(logline::kError, [&] {
      return boost::wformat(L"CurlMultiShared::RunMultiSocketActionTimeout(): curl_multi_socket_action() failed: %1%") %
             logline::Text(curl_multi_strerror(code));
    });
  }
  ProcessFinishedTransfers();
}

void CurlMultiShared::ProcessFinishedTransfers() {
  while (multiHandle_ != nullptr) {
    int left = 0;
    CURLMsg* message = curl_multi_info_read(multiHandle_, &left);
    if (message == nullptr) break;
    // Taken before the handler runs: it may remove the handle, which ends the message.
    const CURLMSG kind = message->msg;
    CURL* const handle = message->easy_handle;
    const CURLcode result = message->data.result;
    if (kind == CURLMSG_DONE) {
      void* owner = nullptr;
      if (curl_easy_getinfo(handle, CURLINFO_PRIVATE, &owner) == CURLE_OK && owner != nullptr) {
        auto* easy = static_cast<CurlEasy*>(owner);
        if (easy->handlers_ != nullptr) easy->handlers_->CurlFinished(static_cast<std::int32_t>(result));
      }
    }
    if (left < 1) break;
  }
}

curl_socket_t CurlMultiShared::CurlOpensocketCallback(void* data, curlsocktype, struct curl_sockaddr* address) {
  auto* self = static_cast<CurlMultiShared*>(data);
  if (self == nullptr || address == nullptr) return CURL_SOCKET_BAD;
  if (address->socktype != SOCK_STREAM) {
    logline::At(logline::kError, [&] {
      return boost::wformat(L"CurlMultiShared::CurlOpensocketCallback(): unsupported socket type %1%") %
             address->socktype;
    });
    return CURL_SOCKET_BAD;
  }
  if (address->protocol != 0 && address->protocol != IPPROTO_TCP) {
    logline::At(logline::kError, [&] {
      return boost::wformat(L"CurlMultiShared::CurlOpensocketCallback(): unsupported socket protocol %1%") %
             address->protocol;
    });
    return CURL_SOCKET_BAD;
  }
  std::optional<boost::asio::ip::tcp> protocol;
  if (address->family == AF_INET && address->addrlen == sizeof(sockaddr_in)) protocol = boost::asio::ip::tcp::v4();
  if (address->family == AF_INET6 && address->addrlen == sizeof(sockaddr_in6)) protocol = boost::asio::ip::tcp::v6();
  if (!protocol) {
    logline::At(logline::kError, [&] {
      return boost::wformat(
                 L"CurlMultiShared::CurlOpensocketCallback(): unsupported address of family %1% and length %2%") %
             address->family % address->addrlen;
    });
    return CURL_SOCKET_BAD;
  }
  auto record = std::make_unique<SocketRecord>(self->Io(), ++self->nextRecordId_);
  boost::system::error_code error;
  record->socket.open(*protocol, error);
  if (error) {
    logline::At(logline::kError, [&] {
      return boost::wformat(L"CurlMultiShared::CurlOpensocketCallback(): creating socket failed: %1%") %
             ErrorText(error);
    });
    return CURL_SOCKET_BAD;
  }
  const curl_socket_t s = record->socket.native_handle();
  if (s == CURL_SOCKET_BAD) return CURL_SOCKET_BAD;
  if (self->sockets_.count(s) != 0) {
    logline::At(logline::kError,
                L"CurlMultiShared::CurlOpensocketCallback(): new native handle already/still exists in map");
    return CURL_SOCKET_BAD;  // the new record closes its socket
  }
  self->sockets_.emplace(s, std::move(record));
  // The library connects the socket itself.
  return s;
}

int CurlMultiShared::CurlClosesocketCallback(void* data, curl_socket_t s) {
  auto* self = static_cast<CurlMultiShared*>(data);
  if (self == nullptr) return 1;
  const auto it = self->sockets_.find(s);
  if (it == self->sockets_.end() || it->second->closedByCurl) {
    logline::At(logline::kError, [&] {
      return boost::wformat(L"CurlMultiShared::CurlClosesocketCallback(): socket %1% unknown or already closed") % s;
    });
    return 1;
  }
  SocketRecord& record = *it->second;
  record.closedByCurl = true;
  if (!record.inSocketAction) {
    // Closed now when the library removed it already (or never announced
    // it), else when it does.
    if (record.what == CURL_POLL_REMOVE) {
      self->CloseSocket(s);
    } else {
      record.what = CURL_POLL_NONE;
    }
  } else if (record.what != CURL_POLL_REMOVE) {
    record.what = CURL_POLL_NONE;
  }
  return 0;
}

}  // namespace oxhttp
