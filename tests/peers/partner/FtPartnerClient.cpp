#include "tests/peers/partner/FtPartnerClient.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "datatransceiver/DataTransceiverCommandsService.h"
#include "datatransceiver/ITransferSession.h"
#include "datatransceiver/ITransferSocket.h"
#include "datatransceiver/TransferSessionOptions.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/DataTransceiverInstanceClassicalFileTransferClient.h"
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"
#include "tests/peers/partner/RecordingClientStatusHandler.h"

namespace oxtest::peers {

namespace {

using oxhelper::BCommand;

constexpr std::uint8_t kFtPartnerModuleClass = 4;
constexpr std::uint8_t kFtPartnerChunk = 63;
constexpr std::uint8_t kFtPartnerFirstClassical = 200;
// The device's version as the client's partner: the engine's chunk commands.
constexpr std::int32_t kFtPartnerDeviceVersion = 3;
// How long the thread listens at most before it looks for the device's
// streams again (and at its leg's send queue); what the instance queues
// meanwhile wakes it at once.
constexpr std::chrono::milliseconds kFtPartnerListen{5};
// Above this many bytes in the leg's send queue the thread hands the leg
// nothing more: the instance's commands wait in its queue with their send
// callbacks, and the engine, whose chunks count as carried only once their
// callbacks go, reads no further than its budget of uncarried chunks.
constexpr std::size_t kFtPartnerSendBound = std::size_t{4} << 20;

bool FtPartnerIsFileTransferCommand(const BCommand& command) {
  return command.GetCommandClass() == kFtPartnerModuleClass &&
         (command.GetCommandType() == kFtPartnerChunk || command.GetCommandType() >= kFtPartnerFirstClassical);
}

}  // namespace

// The partner's side of the session as the engine sees it: its commands do
// not carry stream IDs of their own (the transport picks the stream).
class FtPartnerSession : public oxdatatransceiver::ITransferSession {
 public:
  bool PartnerSupportsMeetingCommands() const override { return false; }
  std::shared_ptr<oxshared::ICommonParticipantManager> GetParticipantManager() const override { return nullptr; }
};

// The instance's channel: what it sends is queued for the thread that owns
// the transport, as the wire will carry it, and that thread is woken to send
// it. A command keeps its send callback until the thread has handed it on.
class FtPartnerSocket : public oxdatatransceiver::ITransferSocket {
 public:
  struct Queued {
    BCommand command;
    ReplyCallback sent;
  };
  explicit FtPartnerSocket(std::function<void()> wake) : wake_(std::move(wake)) {}
  std::int32_t SendCommand(BCommand& command, const ReplyCallback& sent, std::int32_t, std::uint32_t) override {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return 0;
      queued_.push_back({command, sent});
    }
    wake_();
    return 1;
  }
  std::int32_t IsConnected() const override {
    std::lock_guard lock(mutex_);
    return closed_ ? 0 : 1;
  }
  std::optional<Queued> TakeFront() {
    std::lock_guard lock(mutex_);
    if (queued_.empty()) return std::nullopt;
    Queued front = std::move(queued_.front());
    queued_.pop_front();
    return front;
  }
  std::deque<Queued> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(queued_, {});
  }
  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }

 private:
  const std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::deque<Queued> queued_;
  bool closed_ = false;
};

FtPartnerClient::FtPartnerClient(RsMeetingTransport& transport, std::filesystem::path downloadRoot)
    : transport_(transport),
      service_(std::make_shared<oxdatatransceiver::DataTransceiverCommandsService>(L"Partner ClassicalFT commands")),
      session_(std::make_shared<FtPartnerSession>()),
      socket_(std::make_shared<FtPartnerSocket>([&transport] { transport.Wake(); })),
      handler_(std::make_shared<RecordingClientStatusHandler>()) {
  using namespace oxdatatransceiver;
  service_->Start();
  handler_->answerAtOnce = ClassicalFileTransferResumeType::Overwrite;
  sessionOptions_ = std::make_shared<TransferSessionOptions>(ParticipantMode::Client);
  sessionOptions_->SetSession(session_);
  sessionOptions_->SetTransferSocket(socket_);
  options_ = std::make_shared<ParticipantOptionsClassicalFileTransfer>(sessionOptions_, kFtPartnerDeviceVersion);
  options_->SetClientStatusHandler(handler_);
  options_->SetCommandsService(service_);
  instance_ = std::make_shared<DataTransceiverInstanceClassicalFileTransferClient>(
      options_, DataTransceiverInstanceClassicalFileTransferBase::MakeProtocol(options_, service_), service_);
  std::filesystem::create_directories(downloadRoot);
  instance_->SetDownloadRoot(downloadRoot.string() + "/");
  pump_ = std::thread([this] { Pump(); });
}

FtPartnerClient::~FtPartnerClient() {
  // The instance's last commands (its end of the session) still go out.
  instance_.reset();
  service_->Stop();
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  transport_.Wake();
  pump_.join();
  for (const FtPartnerSocket::Queued& queued : socket_->Take()) transport_.Send(queued.command);
  socket_->Close();
}

void FtPartnerClient::Pump() {
  const std::weak_ptr<oxdatatransceiver::DataTransceiverInstanceClassicalFileTransferClient> weak = instance_;
  bool fileStream = false;
  bool privateStream = false;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
    }
    // The device's streams its answers come on, once it opened them.
    if (!fileStream) fileStream = transport_.Subscribe(RsMeetingTransport::kFileStream).has_value();
    if (!privateStream) privateStream = transport_.Subscribe(RsMeetingTransport::kPrivateStream).has_value();
    // The wakes counted before the queue is taken: a command queued after it wakes the wait below.
    const std::uint64_t wakes = transport_.Wakes();
    // The instance's commands, while the leg takes them; each one's send
    // callback goes once it is handed on.
    while (transport_.SendQueuedBytes() <= kFtPartnerSendBound) {
      const std::optional<FtPartnerSocket::Queued> queued = socket_->TakeFront();
      if (!queued) break;
      transport_.Send(queued->command);
    }
    std::optional<BCommand> received = transport_.ReceiveUnlessWoken(kFtPartnerListen, wakes);
    if (!received) continue;
    if (!FtPartnerIsFileTransferCommand(*received)) {
      std::lock_guard lock(mutex_);
      others_.push_back(std::move(*received));
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      const std::string line = std::to_string(received->GetCommandType()) + "@" +
                               std::to_string(transport_.LastStreamType().value_or(-1));
      if (received->GetCommandType() != kFtPartnerChunk || received_.empty() || received_.back() != line)
        received_.push_back(line);
    }
    auto command = std::make_shared<BCommand>(std::move(*received));
    service_->Post([weak, command] {
      const auto instance = weak.lock();
      if (!instance) return;
      if (command->GetCommandType() == kFtPartnerChunk)
        instance->ProcessCommand(command);
      else
        instance->ProcessClassicalCommand(command);
    });
  }
}

bool FtPartnerClient::Start(std::chrono::milliseconds bound) {
  instance_->OpenStream();
  if (!instance_->Start()) {
    failure_ = "the client did not start";
    return false;
  }
  // The listing is kept before its call is recorded.
  const bool listed = WaitForCalls(
      [](const std::vector<std::string>& calls) {
        for (const std::string& call : calls) {
          if (call.rfind("OnContentsReceived", 0) == 0) return true;
        }
        return false;
      },
      bound);
  if (listed && handler_->LastListing()) return true;
  failure_ = stopped_.empty() ? "no root listing" : "no root listing: " + stopped_;
  return false;
}

bool FtPartnerClient::AwaitEnd(std::int32_t direction, std::size_t count, std::chrono::milliseconds bound) {
  const std::string line = "OnTransferOperationEnded " + std::to_string(direction);
  return WaitForCalls(
      [&](const std::vector<std::string>& calls) {
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), line)) >= count;
      },
      bound);
}

bool FtPartnerClient::WaitForCalls(const std::function<bool(const std::vector<std::string>&)>& condition,
                                   std::chrono::milliseconds bound) {
  stopped_.clear();
  constexpr std::chrono::milliseconds kSlice{50};
  const auto end = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (handler_->WaitFor(condition, std::clamp(left, std::chrono::milliseconds{0}, kSlice))) return true;
    if (stopAsk_) {
      stopped_ = stopAsk_();
      if (!stopped_.empty()) return false;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
  }
}

std::string FtPartnerClient::Unfinished(const std::string& what) const {
  return stopped_.empty() ? what + " did not end" : what + " stopped: " + stopped_;
}

namespace {

// The device's file-transfer error codes in words.
std::string FtPartnerDeviceError(std::int32_t code) {
  std::string text;
  switch (code) {
    case oxdatatransceiver::ClassicalFileTransferErrorCode::PathNotFound:
      text = "path not found";
      break;
    case oxdatatransceiver::ClassicalFileTransferErrorCode::AccessDenied:
      text = "access denied";
      break;
    case oxdatatransceiver::ClassicalFileTransferErrorCode::NoFiles:
      text = "no files";
      break;
    case oxdatatransceiver::ClassicalFileTransferErrorCode::InvalidName:
      text = "invalid name";
      break;
    case oxdatatransceiver::ClassicalFileTransferErrorCode::AlreadyExists:
      text = "already exists";
      break;
    default:
      break;
  }
  return "error " + std::to_string(code) + (text.empty() ? "" : ": " + text);
}

// The words of a line: its call's name, then its arguments split at spaces.
std::vector<std::string> FtPartnerWords(const std::string& line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at <= line.size()) {
    const std::size_t space = std::min(line.find(' ', at), line.size());
    words.push_back(line.substr(at, space - at));
    at = space + 1;
  }
  return words;
}

// The words between the first `skip` and the last `keep` of a line (a path
// that may hold spaces).
std::string FtPartnerMiddle(const std::vector<std::string>& words, std::size_t skip, std::size_t keep) {
  std::string middle;
  for (std::size_t i = skip; i + keep < words.size(); ++i) middle += (middle.empty() ? "" : " ") + words[i];
  return middle;
}

std::int32_t FtPartnerCode(const std::string& word) {
  try {
    return static_cast<std::int32_t>(std::stol(word));
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

std::string FtPartnerClient::FailureSince(std::size_t from) const {
  const std::vector<std::string> calls = handler_->Calls();
  // The questions (a file that could not be opened, an error the device
  // reported) explain a failure; the file counts as not transferred only
  // when an abort, a refusal or a failed target or walk says so.
  bool failed = false;
  std::string why;
  const auto add = [&why](const std::string& reason) {
    if (why.find(reason) == std::string::npos) why += (why.empty() ? "" : "; ") + reason;
  };
  for (std::size_t i = from; i < calls.size(); ++i) {
    const std::vector<std::string> words = FtPartnerWords(calls[i]);
    const std::string& call = words.front();
    if (call == "OnTransferAborted" || call == "OnRequestRefused" || call == "OnTargetNotCreatable" ||
        call == "OnWalkFailed") {
      failed = true;
    }
    if (call == "OnTransferAborted") {
      add("the transfer was aborted");
    } else if (call == "OnRequestRefused" && words.size() == 2) {
      add("the device refused the request (" + words[1] + ")");
    } else if (call == "OnTargetNotCreatable" && words.size() >= 3) {
      add("the device could not create " + FtPartnerMiddle(words, 1, 1) + " (" +
          FtPartnerDeviceError(FtPartnerCode(words.back())) + ")");
    } else if (call == "OnWalkFailed" && words.size() >= 3) {
      add(FtPartnerMiddle(words, 1, 1) + " could not be examined here (" +
          std::generic_category().message(FtPartnerCode(words.back())) + ")");
    } else if (call == "QueryFileAccessFailed" && words.size() >= 4) {
      const std::string path = FtPartnerMiddle(words, 2, 1);
      const std::optional<std::int32_t> code = handler_->AccessErrorOf(path);
      add(path + (words[1] == "1" ? " could not be read here" : " could not be written here") +
          (code && *code != 0 ? " (" + std::generic_category().message(*code) + ")" : std::string()));
    } else if (call == "QueryTransferError" && words.size() >= 5) {
      add("the device reported " + FtPartnerDeviceError(FtPartnerCode(words.back())) + " (type " +
          words[words.size() - 2] + ") for " + FtPartnerMiddle(words, 1, 3));
    }
  }
  return failed ? why : std::string();
}

bool FtPartnerClient::Upload(const std::filesystem::path& file, const std::string& deviceDirectory,
                             std::chrono::milliseconds bound) {
  const std::size_t from = handler_->Calls().size();
  instance_->UploadFiles(file.parent_path().string(), deviceDirectory, {file.filename().string()});
  if (!AwaitEnd(1, ++ended_[1], bound)) {
    failure_ = Unfinished("the upload of " + file.filename().string());
    return false;
  }
  if (const std::string why = FailureSince(from); !why.empty()) {
    failure_ = "the upload of " + file.filename().string() + " failed: " + why;
    return false;
  }
  return true;
}

bool FtPartnerClient::Download(const std::string& deviceDirectory, const std::string& name,
                               std::chrono::milliseconds bound) {
  const std::size_t from = handler_->Calls().size();
  instance_->DownloadFiles(deviceDirectory, "", {name});
  if (!AwaitEnd(2, ++ended_[2], bound)) {
    failure_ = Unfinished("the download of " + name);
    return false;
  }
  if (const std::string why = FailureSince(from); !why.empty()) {
    failure_ = "the download of " + name + " failed: " + why;
    return false;
  }
  return true;
}

std::vector<std::string> FtPartnerClient::Calls() const { return handler_->Calls(); }

std::vector<std::string> FtPartnerClient::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<BCommand> FtPartnerClient::Others() const {
  std::lock_guard lock(mutex_);
  return others_;
}

}  // namespace oxtest::peers
