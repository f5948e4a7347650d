/*
 * Carries commands over one TCP socket, with its reads, writes and shutdowns serialized on
 * m_strand. Received bytes go from HandleRead into m_received, the event function tells the owner,
 * and the owner pulls commands out with ReceiveCommand; m_needMore and m_readPaused decide which
 * side issues the next read. In the other direction Send builds a frame on the caller's thread and
 * posts it to QueueWrite, and HandleWrite starts the next write when one ends. Errors that end an
 * established connection meet in DoCloseConnection, which takes the event function away as it
 * reports. The handlers hold Self(), so an object must come from Create.
 */
#include "ipc/CTcpProcessConnector.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/format.hpp>
#include <boost/system/system_error.hpp>

#include <cstring>
#include <string>
#include <utility>

#include "core/commands/BCommand.h"
#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"

namespace oxhelper {

namespace {

namespace ae = boost::asio::error;

// A lower configured level logs more: at 200, messages of level 300 are written and those of level
// 100 are dropped.
bool TcpLogs(int level) { return GetLogLevel() <= level; }

void TcpLog(int level, const boost::wformat& format) {
  if (TcpLogs(level)) LogFormatted(format, level);
}

std::wstring ErrorText(const boost::system::error_code& error) { return StringToWString(error.message()); }

// Low byte first whatever the host's byte order: 0x0102 becomes 02 01.
void PutUInt16(std::uint8_t* out, std::uint16_t value) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
}

// Low byte first as well: 0x01020304 becomes 04 03 02 01.
void PutUInt32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::shared_ptr<CTcpProcessConnector> CTcpProcessConnector::Create(EventFunction eventFunction) {
  return Create(std::move(eventFunction), GetIOService());
}

std::shared_ptr<CTcpProcessConnector> CTcpProcessConnector::Create(EventFunction eventFunction,
                                                                   boost::asio::io_context& service) {
  std::shared_ptr<CTcpProcessConnector> connector(new CTcpProcessConnector(std::move(eventFunction), service));
  // Must come before any asynchronous call: without it Self() yields null and the handlers would
  // run on no object.
  connector->SetSelf(connector);
  return connector;
}

CTcpProcessConnector::CTcpProcessConnector(EventFunction eventFunction, boost::asio::io_context& service)
    : CProcessConnector(std::move(eventFunction)),
      m_socket(service),
      m_strand(boost::asio::make_strand(service)) {}

// Pending handlers each own a reference, so this runs only once none is left. The close takes an
// error code because a destructor must not throw.
CTcpProcessConnector::~CTcpProcessConnector() {
  if (!m_socket.is_open()) return;
  boost::system::error_code error;
  m_socket.close(error);
  if (error) {
    TcpLog(300, boost::wformat(L"CTcpProcessConnector::CTcpProcessConnector() close socket to process %1% returned error %2%: %3%") %
                    GetProcessID() % error.value() % ErrorText(error));
  }
}

std::shared_ptr<CTcpProcessConnector> CTcpProcessConnector::Self() {
  return std::static_pointer_cast<CTcpProcessConnector>(GetSelf().lock());
}

// Numbers are unique only within a category: end of stream, for instance, belongs to asio's own
// category and could share its number with an unrelated system error. The -1 matches no case in
// IsRetryableError.
int CTcpProcessConnector::SystemErrorValue(const boost::system::error_code& error) {
  return error.category() == boost::system::system_category() ? error.value() : -1;
}

bool CTcpProcessConnector::IsRetryableError(int systemError) const {
  switch (systemError) {
    case ae::connection_aborted:
    case ae::connection_reset:
    case ae::shut_down:
      return true;
    case ae::connection_refused:
      return m_tcpConfirmed.load();
    default:
      return false;
  }
}

// ---- connecting --------------------------------------------------------------------

bool CTcpProcessConnector::StartClient(std::uint16_t port, bool tcpConfirmed, const boost::asio::ip::address& address) {
  // Stored before the connect starts, so a refusal is already judged by the new value.
  m_tcpConfirmed.store(tcpConfirmed);
  TcpLog(100, boost::wformat(L"Opening local TCP connection to %1%:%2%%3%") % StringToWString(address.to_string()) %
                  port % (tcpConfirmed ? L"" : L", tcp?"));
  const boost::asio::ip::tcp::endpoint endpoint(address, port);
  // open() throws when the socket cannot be created, which gives the synchronous false; a connect
  // that fails later arrives in HandleConnect instead.
  try {
    // Nothing else uses the socket before the connect completes.
    m_socket.open(endpoint.protocol());
    // This handler is not bound to the strand, so HandleConnect moves its own socket work there.
    m_socket.async_connect(endpoint, [self = Self()](const boost::system::error_code& error) {
      self->HandleConnect(error);
    });
  } catch (const boost::system::system_error& e) {
    TcpLog(300, boost::wformat(L"TcpProcessConnector.StartClient: async_connect failed with system error %1%. Exception text: %2%") %
                    e.code().value() % StringToWString(e.what()));
    return false;
  }
  return true;
}

void CTcpProcessConnector::HandleConnect(const boost::system::error_code& error) {
  if (!error) {
    TcpLog(100, boost::wformat(L"Local TCP connection established"));
    // No read has been issued yet. A ReceiveCommand from inside this event can only set
    // m_needMore, because m_readPaused is still false, so StartRead below issues the one first
    // read.
    if (const EventFunction function = GetEventFunction()) function(GetSelf(), EventFuncError_DataAvailable);
    StartRead();
    return;
  }
  const EventFuncError reason =
      ShouldRetryOnError(SystemErrorValue(error)) ? EventFuncError_ConnectionBroken : EventFuncError_ConnectFailed;
  TcpLog(300, boost::wformat(L"Local TCP connection failed with error %1%") % error.value());
  // The socket is closed before the event, so the owner hears of the failure when nothing can be
  // read from it any more.
  boost::asio::post(m_strand, [self = Self(), reason]() {
    boost::system::error_code ignored;
    self->m_socket.close(ignored);
    if (const EventFunction function = self->GetEventFunction()) function(self->GetSelf(), reason);
  });
}

// ---- reading ---------------------------------------------------------------------------

void CTcpProcessConnector::StartRead() {
  // Runs at once when the caller is already on the strand and is queued to it otherwise, so any
  // thread may call this.
  boost::asio::dispatch(m_strand, [self = Self()]() { self->DoRead(); });
}

void CTcpProcessConnector::DoRead() {
  // A stop or close may have run between the request for a read and this call.
  if (!m_socket.is_open()) return;
  // There is a single m_readBuffer, so at most one read may be outstanding; a second would
  // overwrite bytes not yet appended.
  m_socket.async_read_some(boost::asio::buffer(m_readBuffer),
                           boost::asio::bind_executor(m_strand, [self = Self()](const boost::system::error_code& error,
                                                                                std::size_t transferred) {
                             self->HandleRead(error, transferred);
                           }));
}

void CTcpProcessConnector::HandleRead(const boost::system::error_code& error, std::size_t transferred) {
  if (!error) {
    AddBytesReceived(transferred);
    // Cleared before the event, so that a true value afterwards means the owner ran out of
    // commands with these bytes already there.
    m_needMore.store(false);
    m_received.AppendData(m_readBuffer.data(), static_cast<std::uint32_t>(transferred), false);
    // On the strand already: the owner takes the commands before anything is read again.
    if (const EventFunction function = GetEventFunction()) function(GetSelf(), EventFuncError_DataAvailable);
    if (m_needMore.load()) {
      DoRead();
      return;
    }
    // Commands are left: the next read waits until the owner needs more bytes.
    m_readPaused.store(true);
    // The owner may call ReceiveCommand on another thread between the check above and the store of
    // m_readPaused. It then sets m_needMore but finds no pause to lift, and without this second
    // look nobody would read again. The exchange lets just one of the two sides win, so two reads
    // never start.
    if (m_needMore.load() && m_readPaused.exchange(false)) DoRead();
    return;
  }
  const int value = SystemErrorValue(error);
  if (ShouldRetryOnError(value)) {
    TcpLog(100, boost::wformat(L"CTcpProcessConnector::HandleRead(): Connection broken (PID=%1%, Error=%2%)") %
                    GetProcessID() % error.value());
    DoCloseConnection(EventFuncError_ConnectionBroken);
    return;
  }
  if (error == ae::eof) {
    TcpLog(100, boost::wformat(L"CTcpProcessConnector::HandleRead(): Socket gracefully closed (PID=%1%)") % GetProcessID());
    if (!GetEventFunction() && TcpLogs(300)) LogText(L"CTcpProcessConnector::HandleRead(): m_EventFunction is null", 300);
    DoCloseConnection(EventFuncError_Closed);
    return;
  }
  // The read was cancelled on this side, for example by closing the socket, so there is nothing to
  // report about the peer.
  if (error == ae::operation_aborted) return;
  TcpLog(300, boost::wformat(L"CTcpProcessConnector::HandleRead error %1% reading from process %2%: %3%") %
                  error.value() % GetProcessID() % ErrorText(error));
  DoCloseConnection(EventFuncError_ReadFailed);
}

std::shared_ptr<BCommand> CTcpProcessConnector::ReceiveCommand() {
  int result = IpcStructParser::Result_NeedMore;
  std::shared_ptr<BCommand> command;
  {
    // Parsing and taking share one lock, so a second caller cannot move the parser on in between.
    // It is released before the connection is closed or reading resumes.
    std::lock_guard lock(m_parserMutex);
    result = m_parser.ParseIpcStruct(m_received);
    if (result == IpcStructParser::Result_Complete) command = m_parser.TakeCommand();
  }
  switch (result) {
    case IpcStructParser::Result_Complete:
      return command;
    case IpcStructParser::Result_Invalid:
      CloseConnection(EventFuncError_ReadFailed);
      return nullptr;
    default:
      ResumeReading();
      return nullptr;
  }
}

void CTcpProcessConnector::ResumeReading() {
  // The order matters: m_needMore is set before the pause is tested, the mirror of HandleRead,
  // which sets the pause and then tests m_needMore. Whichever side comes second sees the other's
  // flag.
  m_needMore.store(true);
  if (m_readPaused.exchange(false)) StartRead();
}

// ---- writing ---------------------------------------------------------------------------

bool CTcpProcessConnector::Send(const BCommand& command) {
  // The command is serialized before Send returns, so the caller may change or drop it afterwards.
  const std::uint64_t size = command.GetSerializedSize();
  auto buffer = std::make_shared<std::vector<std::uint8_t>>(IpcStructParser::kHeaderSize + size);
  std::uint8_t* bytes = buffer->data();
  PutUInt16(bytes, IpcStructParser::kHeaderSize);
  PutUInt16(bytes + 2, IpcStructParser::kFrameVersion);
  // The length counts the payload without the header: 300 bytes are written as 2C 01 00 00.
  PutUInt32(bytes + 4, static_cast<std::uint32_t>(size));
  command.SerializeRange(bytes + IpcStructParser::kHeaderSize, 0, size);
  boost::asio::post(m_strand, [self = Self(), buffer = std::move(buffer)]() mutable { self->QueueWrite(std::move(buffer)); });
  return true;
}

void CTcpProcessConnector::QueueWrite(Buffer buffer) {
  // The buffer being written still counts, as it leaves the total only in HandleWrite. A sum of
  // exactly kMaxQueuedWriteBytes passes, one byte more ends the connection, and so does a single
  // larger frame on an empty queue.
  if (m_queuedWriteBytes + buffer->size() > kMaxQueuedWriteBytes) {
    TcpLog(300, boost::wformat(L"CTcpProcessConnector::QueueWrite(): process %1% does not read, %2% bytes wait to be written; connection closed") %
                    GetProcessID() % (m_queuedWriteBytes + buffer->size()));
    m_writeQueue.clear();
    m_queuedWriteBytes = 0;
    DoCloseConnection(EventFuncError_ReadFailed);
    return;
  }
  m_queuedWriteBytes += buffer->size();
  m_writeQueue.push_back(std::move(buffer));
  // async_write may take several partial writes, so a second one started meanwhile could mix its
  // bytes into the first frame. HandleWrite picks up what is queued here.
  if (!m_writing) WriteFirst();
}

// Needs a non-empty queue and no write under way; both callers check this first.
void CTcpProcessConnector::WriteFirst() {
  // The write holds its buffer: a queue emptied meanwhile cannot free it.
  Buffer first = m_writeQueue.front();
  m_writing = true;
  boost::asio::async_write(m_socket, boost::asio::buffer(*first),
                           boost::asio::bind_executor(m_strand, [self = Self(), first](const boost::system::error_code& error,
                                                                                       std::size_t transferred) {
                             self->HandleWrite(error, transferred, first);
                           }));
}

void CTcpProcessConnector::HandleWrite(const boost::system::error_code& error, std::size_t transferred,
                                       const Buffer& written) {
  m_writing = false;
  if (!error) {
    AddBytesSent(transferred);
    // Compares the buffer's identity, not its content. If the queue was cleared during the write
    // of A and C was queued since, the front is C: it must stay, and its size must stay counted.
    if (!m_writeQueue.empty() && m_writeQueue.front() == written) {
      m_queuedWriteBytes -= written->size();
      m_writeQueue.pop_front();
    }
    if (!m_writeQueue.empty()) WriteFirst();
    return;
  }
  // A frame may have been cut off in the middle, so nothing queued behind it can follow on this
  // stream.
  m_writeQueue.clear();
  m_queuedWriteBytes = 0;
  // A write that our own close cancelled is no failure of the peer's.
  if (error == ae::operation_aborted) return;
  // These mean that the sending direction is already gone. They raise no event here, and shut_down
  // therefore never reaches the retry check below.
  const bool quiet = error == ae::broken_pipe || error == ae::not_connected || error == ae::shut_down;
  const int level = quiet ? 100 : 300;
  TcpLog(level, boost::wformat(L"CTcpProcessConnector::HandleWrite error sending to process %1%: %2%") % GetProcessID() %
                    error.value());
  if (quiet) return;
  if (ShouldRetryOnError(SystemErrorValue(error))) {
    TcpLog(100, boost::wformat(L"CTcpProcessConnector::HandleWrite(): Connection broken (PID=%1%, Error=%2%)") %
                    GetProcessID() % error.value());
    DoCloseConnection(EventFuncError_ConnectionBroken);
  } else {
    DoCloseConnection(EventFuncError_ReadFailed);
  }
}

// ---- ending ------------------------------------------------------------------------------

void CTcpProcessConnector::Stop() {
  SetStopped();
  boost::asio::post(m_strand, [self = Self()]() { self->DoStop(); });
}

// Only sending ends: reads go on until the peer closes too, which HandleRead reports as
// EventFuncError_Closed. On success the socket stays open for that.
void CTcpProcessConnector::DoStop() {
  boost::system::error_code error;
  if (!m_socket.is_open()) {
    error = ae::bad_descriptor;
  } else {
    m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, error);
  }
  if (!error) return;
  TcpLog(300, boost::wformat(L"CTcpProcessConnector::Stop() Shutdown socket to process %1% returned error %2%: %3%") %
                  GetProcessID() % error.value() % ErrorText(error));
  boost::system::error_code ignored;
  m_socket.close(ignored);
}

void CTcpProcessConnector::CloseConnection(int reason) {
  // Posted, never run inside the caller: an owner that closes from its own
  // event handling hears of the close after it has returned.
  boost::asio::post(m_strand, [self = Self(), reason]() { self->DoCloseConnection(reason); });
}

void CTcpProcessConnector::DoCloseConnection(int reason) {
  TcpLog(100, boost::wformat(L"CTcpProcessConnector::CloseConnection(): PID=%1%") % GetProcessID());
  EventFunction function;
  {
    // Taking the function out under the lock makes the report happen once: a later call finds it
    // empty. It is called after the lock is released, so the owner can call back into the
    // connector.
    std::lock_guard lock(m_linkMutex);
    function = std::move(m_EventFunction);
    m_EventFunction = nullptr;
  }
  // A reason of 0 closes without telling the owner.
  if (function && reason != 0) function(GetSelf(), static_cast<EventFuncError>(reason));
  // Releases whatever the function holds before the socket is shut down.
  function = nullptr;

  boost::system::error_code error;
  int level = 300;
  if (!m_socket.is_open()) {
    error = ae::bad_descriptor;
  } else {
    m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
    if (error == ae::broken_pipe || error == ae::not_connected || error == ae::shut_down) level = 100;
  }
  // After a successful shutdown the descriptor stays open; the destructor closes it at the latest.
  if (!error) return;
  TcpLog(level, boost::wformat(L"CTcpProcessConnector::CloseConnection(): Shutdown socket returned error %1%: %2%") %
                    error.value() % ErrorText(error));
  boost::system::error_code ignored;
  if (m_socket.is_open()) m_socket.close(ignored);
}

}  // namespace oxhelper
