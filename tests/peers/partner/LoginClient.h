#pragma once
// The partner's side of the device's login, scripted by the test (fourth
// version of the scripted partner): it plays the connecting end of the
// login commands (class 4) over a small transport seam, so that the same
// script runs over the session's socket in unit tests and over the legacy
// channel on the wire. Only the command codec of the product is used; the
// exchanges are written from their description, the SRP arithmetic is the
// partner's own (SrpClient.h).
//
// What it does, in this order:
//   1. sends its banner (53 {1: the script's bytes}, any length: the default
//      "OX 015.000" and two zero bytes, "RFB 003.008\n", 11 or 13 bytes ...)
//      without waiting, then reads the device's banner and checks it: exactly
//      12 bytes that read as "OX %3d.%3d" with numbers of 0 or more;
//   2. answers the device's session information (49, recorded) with its own
//      49 from the script;
//   3. authenticates as the script says, reacting to what the device sends:
//      a challenge (5 with 0) is answered with 26 = the chosen type and 1
//      (a password answer); a password try (5 with 23, 24) with 19 = A, and
//      the device's 20 and 21 with 22 = K;
//   4. reads the device's reject message (47) and login result (5 with 2, or
//      with 4 and 5), and after 5 {2: 1} sends the script's extra commands and
//      then the connection mode, 13 {0: mode}.
// The script may add commands after its 49, send others instead of a
// challenge's answer (Cancel(): 5 {28: true}), and leave the mode out.
// Besides passwords, a challenge's answer may carry token digests (16, 18,
// or 1 for the meeting password's token) and a control password (13); with
// type 7 a manager proves its key (LoginProofs.h): the device answers the
// request with its nonce and secret (27), the partner with the MAC (27); a
// refusal of the device before the MAC is 5 {28: 1}, after which a new
// challenge or the verdict follows.
// It stops at the verdict, at a command it does not expect, or when the
// device stays silent for the receive time-out (or the transport closes).
//
// Inferred where the description leaves it open:
//   - the order: each side sends its banner without waiting for the other;
//     the partner's 49 goes out only after the device's 49 has arrived;
//   - its 49 values by default: 2 = 10 (remote support), 9, 13 and 30 = true,
//     15 = 1, 16 = 0 and 18 = "Scripted partner" (any 49 the script gives
//     replaces them);
//   - for instant support it sends its 19 unasked, right after its 49: the
//     device's SRP step starts without a command of its own;
//   - a password try uses the SRP identifier the device sends in 24 and the
//     script's passwords in turn (the last one again when they run out); the
//     instant-support password's identifier is the script's;
//   - the mode after acceptance is 10 (remote support) unless the script says
//     otherwise;
//   - with type 7 the request goes with 26 = 7 and the partner waits for the
//     device's answer; the script may instead send 26 = 7 without it and the
//     request right after in a command of its own.

#include "core/commands/BCommand.h"
#include "tests/peers/partner/LoginProofs.h"
#include "tests/peers/partner/SrpClient.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::peers {

// What carries the login commands between the partner and the device.
class ILoginTransport {
 public:
  virtual ~ILoginTransport() = default;
  // False when the command could not go out.
  virtual bool Send(const oxhelper::BCommand& command) = 0;
  // The other end's next command; empty when none came within the time-out
  // or the transport closed.
  virtual std::shared_ptr<oxhelper::BCommand> Receive(std::chrono::milliseconds timeout) = 0;
};

// Two transport ends in memory, for a device side that the test scripts.
// Each command crosses as its serialized bytes, read back with the codec.
class LoginTransportPair {
 public:
  LoginTransportPair();
  ~LoginTransportPair();
  LoginTransportPair(const LoginTransportPair&) = delete;
  LoginTransportPair& operator=(const LoginTransportPair&) = delete;
  ILoginTransport& Partner();
  ILoginTransport& Device();
  // Both ends: sends fail, receives return what was queued, then empty at once.
  void Close();

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable condition;
    std::deque<std::shared_ptr<oxhelper::BCommand>> toPartner;
    std::deque<std::shared_ptr<oxhelper::BCommand>> toDevice;
    bool closed = false;
  };
  class End;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<End> partner_;
  std::unique_ptr<End> device_;
};

struct LoginScript {
  enum class Authentication {
    // Sends nothing of its own: waits for the verdict (the user's confirmation).
    Wait,
    // Answers challenges and password tries.
    Password,
    // Runs the SRP exchange for the instant-support password, unasked.
    InstantSupport,
  };

  std::string banner = std::string("OX 015.000\0\0", 12);
  // The partner's 49; DefaultSessionInformation() unless the script sets one.
  oxhelper::BCommand sessionInformation = DefaultSessionInformation();
  Authentication authentication = Authentication::Wait;
  // The type chosen in answer to a challenge (26).
  std::uint32_t chosenType = 1;
  // One per password try, the last one repeated.
  std::vector<std::wstring> passwords = {L"secret"};
  // What the answer to a challenge carries besides 26, one per challenge
  // (counted from 1, the last one again when they run out): 18 the login
  // token's digest, 16 the reconnect token's, 1 the meeting-password token's
  // (in place of the password marker).
  std::vector<std::wstring> loginTokens;
  std::vector<std::int32_t> reconnectTokens;
  std::vector<std::wstring> meetingPasswordTokens;
  // 13, sent as given: the Base64 text of the password encrypted for the
  // device's key.
  std::optional<std::wstring> controlPassword;
  // The password marker (1) in the answer to a challenge.
  bool passwordMarker = true;
  // With the chosen type 7: the manager that enters by its key.
  std::optional<ManagerIdentity> manager;
  // The manager's request in a command of its own, right after the choice
  // of type 7 (which then carries none).
  bool keyRequestOnItsOwn = false;
  std::wstring instantSupportIdentifier;
  std::wstring instantSupportPassword;
  // Sent right after its 49 (and an unasked 19): what piles up while the
  // device's user decides, or a command out of place.
  std::vector<oxhelper::BCommand> afterSessionInformation;
  // By challenge (counted from 1): sent instead of the answer, e.g. Cancel().
  std::map<int, std::vector<oxhelper::BCommand>> insteadOfAnswer;
  // Sent after 5 {2: 1}, before the connection mode.
  std::vector<oxhelper::BCommand> beforeMode;
  // None: no connection mode is sent.
  std::optional<std::int32_t> mode = 10;
  // The partner waits for the device's next command or for its close; the
  // time only bounds a device that hangs. A user's answer may take a while:
  // a browser clicking on a busy machine took more than ten seconds.
  std::chrono::milliseconds receiveTimeout{60000};

  static oxhelper::BCommand DefaultSessionInformation();
  // 5 {28: true}: the partner cancels the authentication.
  static oxhelper::BCommand Cancel();
};

struct LoginOutcome {
  enum class End {
    // 5 {2: 1} came and the connection mode (if any) went out.
    Accepted,
    // A login result without 2 = 1 came.
    Refused,
    // Nothing came within the time-out, or the transport closed.
    Silent,
    // The device sent something the partner does not expect (see `failure`).
    Unexpected,
  };
  struct Challenge {
    std::size_t nonceSize = 0;
    std::optional<std::int32_t> retryInfoType;      // 14
    std::optional<std::int32_t> remainingAttempts;  // 3
  };

  End end = End::Silent;
  std::string failure;
  // Every command the device sent, in order.
  std::vector<std::shared_ptr<oxhelper::BCommand>> received;
  std::string deviceBanner;
  int deviceMajor = -1;
  int deviceMinor = -1;
  std::shared_ptr<oxhelper::BCommand> deviceSessionInformation;
  std::vector<Challenge> challenges;
  // The identifier (24) of each password try.
  std::vector<std::wstring> passwordTries;
  // The reject message (47).
  std::optional<std::int32_t> rejectReason;
  std::wstring rejectText;
  // The login result (5): 2, 4 (as its four bytes, a little-endian int32), 5.
  std::optional<std::int32_t> authenticated;
  std::optional<std::int32_t> refusal;
  std::optional<std::int32_t> blockedSeconds;
  // The device's key challenges (27 with nonce and secret) and its refusals
  // of a key request (5 with 28 alone).
  int keyChallenges = 0;
  int keyRefusals = 0;
};

class LoginClient {
 public:
  LoginClient(ILoginTransport& transport, LoginScript script);
  // Plays the script to its end (see the header comment); blocks.
  LoginOutcome Run();

 private:
  bool Send(const oxhelper::BCommand& command);
  // False: the outcome's end is decided.
  bool OnBanner(const oxhelper::BCommand& command);
  bool OnSessionInformation(const std::shared_ptr<oxhelper::BCommand>& command);
  bool OnAuthentication(const oxhelper::BCommand& command);
  bool Unexpected(const std::string& why);
  bool SendSrpClientValue();
  bool AnswerChallenge(const std::string& nonce);
  bool OnKeyChallenge(const oxhelper::BCommand& command);

  ILoginTransport& transport_;
  LoginScript script_;
  LoginOutcome outcome_;
  std::optional<SrpClient> srp_;
  std::wstring srpIdentifier_;
  std::wstring srpPassword_;
};

}  // namespace oxtest::peers
