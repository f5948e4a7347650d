/*
 * Plays the connecting end of the login from a script and records what the device does, and also
 * provides an in-memory transport whose two ends share one locked pair of queues. The client sends
 * its banner first, then loops: it receives a command, stores it in the outcome and passes it to a
 * handler chosen by position and type. Handlers reply through the transport and return whether the
 * loop goes on; before returning false they have set the outcome's end. Outcome and SRP state pile
 * up in the client and are not reset, so one client serves one run.
 */
#include "tests/peers/partner/LoginClient.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace oxtest::peers {
namespace {

using oxhelper::BCommand;

constexpr std::uint8_t kLoginClass = 4;
// LegacyLoginTransport recognises the banner by this same type together with parameter 1 and sends
// it as raw bytes, so the two constants must agree.
constexpr std::uint8_t kBannerType = 53;
constexpr std::uint8_t kSessionInformationType = 49;
constexpr std::uint8_t kAuthenticationType = 5;
constexpr std::uint8_t kRejectType = 47;
constexpr std::uint8_t kConnectionModeType = 13;

BCommand LoginCommand(std::uint8_t type) { return BCommand(type, kLoginClass, std::shared_ptr<const BCommand>()); }

std::string Describe(const BCommand& command) {
  return "class " + std::to_string(command.GetCommandClass()) + " type " + std::to_string(command.GetCommandType());
}

}  // namespace

// ---- the transport pair ------------------------------------------------------------------------

class LoginTransportPair::End final : public ILoginTransport {
 public:
  // The flag fixes the direction: the partner's end writes toDevice and reads toPartner, the
  // device's end the reverse.
  End(std::shared_ptr<Shared> shared, bool partner) : shared_(std::move(shared)), partner_(partner) {}

  bool Send(const BCommand& command) override {
    // Through the codec, as on the wire: the receiver gets what the bytes say.
    auto copy = std::make_shared<BCommand>();
    const oxhelper::ByteArrayTuple bytes = command.Serialize();
    // A command the codec cannot read back fails here, before the lock, and leaves the queues
    // untouched.
    if (!copy->DeserializeComplete(bytes)) return false;
    {
      std::lock_guard lock(shared_->mutex);
      // Tested under the same lock as the push, so nothing enters a queue once Close() has set the
      // flag.
      if (shared_->closed) return false;
      (partner_ ? shared_->toDevice : shared_->toPartner).push_back(std::move(copy));
    }
    // Both ends wait on this one condition. Waking a single waiter could pick the end whose queue
    // is still empty and leave the right one asleep until its time-out.
    shared_->condition.notify_all();
    return true;
  }

  std::shared_ptr<BCommand> Receive(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(shared_->mutex);
    auto& queue = partner_ ? shared_->toPartner : shared_->toDevice;
    // The predicate covers a command queued before the wait began as well as spurious wake-ups.
    shared_->condition.wait_for(lock, timeout, [&] { return !queue.empty() || shared_->closed; });
    // The queue decides, not the closed flag, so commands queued before Close() are still
    // delivered.
    if (queue.empty()) return nullptr;
    std::shared_ptr<BCommand> command = std::move(queue.front());
    queue.pop_front();
    return command;
  }

 private:
  std::shared_ptr<Shared> shared_;
  const bool partner_;
};

// The shared state is declared before the two ends in the class and is therefore built first; both
// ends receive the same one.
LoginTransportPair::LoginTransportPair()
    : shared_(std::make_shared<Shared>()),
      partner_(std::make_unique<End>(shared_, true)),
      device_(std::make_unique<End>(shared_, false)) {}

// Defined here because deleting the ends needs the complete End type, which the header only
// declares.
LoginTransportPair::~LoginTransportPair() = default;

ILoginTransport& LoginTransportPair::Partner() { return *partner_; }

ILoginTransport& LoginTransportPair::Device() { return *device_; }

void LoginTransportPair::Close() {
  {
    std::lock_guard lock(shared_->mutex);
    // Set under the lock so that a receiver cannot test the flag, miss the change and then sleep
    // through the notification.
    shared_->closed = true;
  }
  shared_->condition.notify_all();
}

// ---- the script ----------------------------------------------------------------------------------

BCommand LoginScript::DefaultSessionInformation() {
  BCommand command = LoginCommand(kSessionInformationType);
  command.AddParamInt(2, 10);
  command.AddParamBool(9, true);
  command.AddParamBool(13, true);
  command.AddParamInt(15, 1);
  command.AddParamInt(16, 0);
  command.AddParamString(18, L"Scripted partner");
  command.AddParamBool(30, true);
  return command;
}

BCommand LoginScript::Cancel() {
  BCommand command = LoginCommand(kAuthenticationType);
  command.AddParamBool(28, true);
  return command;
}

// ---- the client --------------------------------------------------------------------------------

LoginClient::LoginClient(ILoginTransport& transport, LoginScript script)
    : transport_(transport), script_(std::move(script)) {}

// The handlers send through here, so a refused command ends the run as Silent with the command
// named in the failure text. Callers only have to pass the false on.
bool LoginClient::Send(const BCommand& command) {
  if (transport_.Send(command)) return true;
  outcome_.end = LoginOutcome::End::Silent;
  outcome_.failure = "the transport refused " + Describe(command);
  return false;
}

// The result is false in every case, which lets a handler record the failure and stop the loop in
// one return statement.
bool LoginClient::Unexpected(const std::string& why) {
  outcome_.end = LoginOutcome::End::Unexpected;
  outcome_.failure = why;
  return false;
}

LoginOutcome LoginClient::Run() {
  BCommand banner = LoginCommand(kBannerType);
  banner.AddParamStringAOrEmpty(1, script_.banner);
  if (!Send(banner)) return outcome_;
  for (;;) {
    // The time-out applies to each command anew, not to the login as a whole.
    std::shared_ptr<BCommand> command = transport_.Receive(script_.receiveTimeout);
    if (!command) {
      outcome_.end = LoginOutcome::End::Silent;
      outcome_.failure = "nothing more from the device";
      return outcome_;
    }
    // Stored before it is judged: an unexpected command also shows up in the outcome, and a size
    // of 1 below means this is the device's first command.
    outcome_.received.push_back(command);
    bool goOn = false;
    if (command->GetCommandClass() != kLoginClass) {
      goOn = Unexpected("unexpected " + Describe(*command));
    } else if (outcome_.received.size() == 1) {
      // The first command goes here whatever its type. A second banner later matches no branch and
      // ends the run as unexpected.
      goOn = OnBanner(*command);
    } else if (command->GetCommandType() == kSessionInformationType) {
      goOn = OnSessionInformation(command);
    } else if (command->GetCommandType() == kAuthenticationType || command->GetCommandType() == kRejectType) {
      goOn = OnAuthentication(*command);
    } else {
      goOn = Unexpected("unexpected " + Describe(*command));
    }
    if (!goOn) return outcome_;
  }
}

bool LoginClient::OnBanner(const BCommand& command) {
  if (command.GetCommandType() != kBannerType) return Unexpected("expected the banner, got " + Describe(command));
  const std::string text = command.GetParamStringA(1).second;
  // Kept before the checks, so a test can look at a malformed banner too.
  outcome_.deviceBanner = text;
  if (text.size() != 12) return Unexpected("device banner of " + std::to_string(text.size()) + " bytes");
  const std::string terminated = text + '\0';
  int major = -1;
  int minor = -1;
  // %3d reads at most three decimal digits, so "OX 015.000" gives 15 and 0, with no octal reading
  // of the leading zero. "RFB 003.008\n" is also 12 bytes long but already fails at the first
  // letter. %d accepts a minus sign, hence the tests for negative numbers.
  if (std::sscanf(terminated.c_str(), "OX %3d.%3d", &major, &minor) != 2 || major < 0 || minor < 0) {
    return Unexpected("device banner is no version");
  }
  outcome_.deviceMajor = major;
  outcome_.deviceMinor = minor;
  return true;
}

bool LoginClient::OnSessionInformation(const std::shared_ptr<BCommand>& command) {
  // The stored command doubles as the mark that one has already arrived.
  if (outcome_.deviceSessionInformation) return Unexpected("a second session information");
  outcome_.deviceSessionInformation = command;
  if (!Send(script_.sessionInformation)) return false;
  if (script_.authentication == LoginScript::Authentication::InstantSupport) {
    // Kept in members because the key is computed only later, when the device's 20 and 21 arrive.
    srpIdentifier_ = script_.instantSupportIdentifier;
    srpPassword_ = script_.instantSupportPassword;
    if (!SendSrpClientValue()) return false;
  }
  for (const BCommand& extra : script_.afterSessionInformation) {
    if (!Send(extra)) return false;
  }
  return true;
}

// Starts a fresh exchange, dropping an unfinished one. The object must live on until the device's
// values come, since the key has to be derived from the same client that produced the public value
// sent here.
bool LoginClient::SendSrpClientValue() {
  srp_.emplace();
  BCommand answer = LoginCommand(kAuthenticationType);
  answer.AddParamStringAOrEmpty(19, srp_->PublicValue());
  return Send(answer);
}

// The order of the tests matters, as a command may carry several parameters: a verdict (2 or 4)
// comes first, then a key challenge, a key refusal, a challenge, a password try and last the SRP
// values. The first match decides.
bool LoginClient::OnAuthentication(const BCommand& command) {
  if (command.GetCommandType() == kRejectType) {
    outcome_.rejectReason = command.GetParamInt(1).second;
    outcome_.rejectText = command.GetParamString(2).second;
    // A reject message does not end the run; the loop reads on for the login result.
    return true;
  }
  if (command.HasParam(2) || command.HasParam(4)) {
    if (command.HasParam(2)) outcome_.authenticated = command.GetParamInt(2).second;
    if (command.HasParam(4)) outcome_.refusal = command.GetParamInt(4).second;
    if (command.HasParam(5)) outcome_.blockedSeconds = command.GetParamInt(5).second;
    // An empty optional also differs from 1, so a result with only 4 counts as refused.
    if (outcome_.authenticated != 1) {
      outcome_.end = LoginOutcome::End::Refused;
      return false;
    }
    for (const BCommand& extra : script_.beforeMode) {
      if (!Send(extra)) return false;
    }
    if (script_.mode) {
      BCommand mode = LoginCommand(kConnectionModeType);
      mode.AddParamInt(0, *script_.mode);
      if (!Send(mode)) return false;
    }
    // Reached only when every extra command and the mode went out; a failed send has already left
    // the end as Silent.
    outcome_.end = LoginOutcome::End::Accepted;
    // False here only stops the loop, although the login succeeded.
    return false;
  }
  if (command.HasParam(27)) return OnKeyChallenge(command);
  // With 0 present as well, 28 does not make the command a refusal: it is handled as a challenge
  // below.
  if (command.HasParam(28) && !command.HasParam(0)) {
    ++outcome_.keyRefusals;
    return true;
  }
  if (command.HasParam(0)) {
    LoginOutcome::Challenge challenge;
    challenge.nonceSize = command.GetParamStringA(0).second.size();
    if (command.HasParam(14)) challenge.retryInfoType = command.GetParamInt(14).second;
    if (command.HasParam(3)) challenge.remainingAttempts = command.GetParamInt(3).second;
    // Added before the lookup, so the size is the challenge's number counted from 1.
    // AnswerChallenge relies on the same count.
    outcome_.challenges.push_back(challenge);
    // Looked up before the authentication mode is checked, so a script that only waits can still
    // cancel a challenge. An entry with an empty list sends nothing and reads on.
    const auto instead = script_.insteadOfAnswer.find(static_cast<int>(outcome_.challenges.size()));
    if (instead != script_.insteadOfAnswer.end()) {
      for (const BCommand& other : instead->second) {
        if (!Send(other)) return false;
      }
      return true;
    }
    if (script_.authentication != LoginScript::Authentication::Password) {
      return Unexpected("a challenge, but the script answers none");
    }
    const oxhelper::ByteArrayTuple nonce = command.GetParam(0);
    return AnswerChallenge(std::string(reinterpret_cast<const char*>(nonce.second.get()), nonce.first));
  }
  if (command.HasParam(23)) {
    if (script_.authentication != LoginScript::Authentication::Password) {
      return Unexpected("a password try, but the script has no password");
    }
    if (!command.HasParam(24)) return Unexpected("a password try without an identifier");
    const std::wstring identifier = command.GetParamString(24).second;
    outcome_.passwordTries.push_back(identifier);
    srpIdentifier_ = identifier;
    const std::size_t index = outcome_.passwordTries.size() - 1;
    // With two passwords the third try has index 2, cut to 1, and repeats the second. An empty
    // list gives an empty password.
    srpPassword_ = script_.passwords.empty() ? std::wstring()
                                             : script_.passwords[std::min(index, script_.passwords.size() - 1)];
    return SendSrpClientValue();
  }
  if (command.HasParam(20) && command.HasParam(21)) {
    // An exchange is open only between the partner's 19 and its 22.
    if (!srp_) return Unexpected("SRP values without an exchange of the partner's");
    const std::optional<std::string> key = srp_->Key(srpIdentifier_, srpPassword_, command.GetParamStringA(21).second,
                                                     command.GetParamStringA(20).second);
    // Each exchange yields one key; further SRP values need a new 19 first.
    srp_.reset();
    if (!key) return Unexpected("the device's B is 0 modulo N");
    BCommand answer = LoginCommand(kAuthenticationType);
    answer.AddParamStringAOrEmpty(22, *key);
    return Send(answer);
  }
  return Unexpected("an authentication command the partner cannot answer");
}

namespace {

// The script's value for the challenge counted from 1, the last one again.
template <class T>
const T* ForChallenge(const std::vector<T>& values, std::size_t challenge) {
  if (values.empty()) return nullptr;
  // The challenge number must be at least 1. With two values, challenge 1 takes index 0 and
  // challenge 3 takes min(3, 2) - 1 = 1, the last one. The pointer refers into the script's own
  // vector.
  return &values[std::min(challenge, values.size()) - 1];
}

// Nests a whole serialized command inside parameter 27, the same shape OnKeyChallenge unpacks from
// the device.
BCommand WithPayload(const BCommand& payload) {
  BCommand command = LoginCommand(kAuthenticationType);
  const oxhelper::ByteArrayTuple bytes = payload.Serialize();
  command.AddParam(27, bytes.second.get(), bytes.first);
  return command;
}

}  // namespace

bool LoginClient::AnswerChallenge(const std::string& nonce) {
  const std::size_t challenge = outcome_.challenges.size();
  BCommand answer = LoginCommand(kAuthenticationType);
  answer.AddParamUInt(26, script_.chosenType);
  // The token's digest and the password marker share parameter 1, so at most one of them is added.
  if (const std::wstring* token = ForChallenge(script_.meetingPasswordTokens, challenge)) {
    const std::string digest = TokenDigest(nonce, *token);
    answer.AddParam(1, digest.data(), digest.size());
  } else if (script_.passwordMarker) {
    answer.AddParamBool(1, true);
  }
  if (const std::int32_t* token = ForChallenge(script_.reconnectTokens, challenge)) {
    const std::string digest = ReconnectTokenDigest(nonce, *token);
    answer.AddParam(16, digest.data(), digest.size());
  }
  if (const std::wstring* token = ForChallenge(script_.loginTokens, challenge)) {
    const std::string digest = TokenDigest(nonce, *token);
    answer.AddParam(18, digest.data(), digest.size());
  }
  if (script_.controlPassword) answer.AddParamString(13, *script_.controlPassword);
  if (script_.chosenType != 7 || !script_.manager) return Send(answer);
  const BCommand request = PublicKeyRequest(*script_.manager);
  // The request goes out only if the choice of type did.
  if (script_.keyRequestOnItsOwn) return Send(answer) && Send(WithPayload(request));
  const oxhelper::ByteArrayTuple bytes = request.Serialize();
  answer.AddParam(27, bytes.second.get(), bytes.first);
  return Send(answer);
}

bool LoginClient::OnKeyChallenge(const BCommand& command) {
  if (!script_.manager) return Unexpected("a key challenge, but the script has no manager");
  BCommand payload;
  if (!payload.DeserializeComplete(command.GetParam(27))) return Unexpected("a key challenge that does not parse");
  // Counted once the payload parses, so a challenge the manager cannot open is included.
  ++outcome_.keyChallenges;
  const std::optional<BCommand> response = PublicKeyResponse(*script_.manager, payload);
  if (!response) return Unexpected("a key challenge the manager cannot open");
  return Send(WithPayload(*response));
}

}  // namespace oxtest::peers
