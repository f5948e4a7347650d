#pragma once
// What the authentication tests share: a driver that runs a method as the
// login does, doubles of the block information, the challenge settings and
// the statistics collector, scripted methods and command builders.
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "authentication/AuthenticateRetStruct.h"
#include "tests/support/AnswerThreads.h"
#include "authentication/IAuthenticationChallengeSettings.h"
#include "authentication/IAuthenticationInfoStatisticsServer.h"
#include "authentication/IAuthenticationMethodNew.h"
#include "authentication/IBlockConnectionInformation.h"
#include "core/commands/BCommand.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "core/runtime/CEvent.h"
#include "tests/encryption/crypto/CryptoTestSupport.h"

namespace oxtest {

namespace auth = oxauthentication;
using auth::AuthenticateRetVal;

inline std::string ParamBytes(const oxhelper::BCommand& command, std::uint8_t id) {
  return Str(command.GetParamByteArrayWrapper(id));
}

// Bytes from hexadecimal written in groups ("01000000 02000000").
inline std::string WireBytes(const std::string& hex) {
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits += c;
  }
  return FromHex(digits);
}

// The nonce 00 01 ... 10.
inline oxhelper::CByteArrayWrapper CountingNonce() {
  std::string nonce;
  for (int i = 0; i < 17; ++i) nonce += static_cast<char>(i);
  return Bytes(nonce);
}

// An authentication command (type 5, class 4) with the given byte parameters.
inline std::shared_ptr<oxhelper::BCommand> AuthCommand(const std::vector<std::pair<std::uint8_t, std::string>>& params = {}) {
  std::shared_ptr<oxhelper::BCommand> command = auth::MakeAuthenticationCommand();
  for (const auto& [id, bytes] : params) {
    if (bytes.empty()) {
      command->AddEmptyParam(id);
    } else {
      command->AddParam(id, bytes.data(), bytes.size());
    }
  }
  return command;
}

inline std::string UInt32Bytes(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// Runs a method as the login does: each step hands the method one command and
// waits for its callback, which may come on another thread. Counts every
// callback, so that a second one for a step is seen.
class MethodDriver {
 public:
  explicit MethodDriver(std::shared_ptr<auth::IAuthenticationMethodNew> method) : method_(std::move(method)) {}

  // One NextStep; the result, or null when no callback came (a failure).
  auth::AuthenticateRetStructPtr Step(auth::IAuthenticationMethodNew::Command command = nullptr) {
    auto state = std::make_shared<StepState>();
    method_->NextStep(std::move(command), [state, counter = callbacks_](auth::AuthenticateRetStructPtr result) {
      counter->fetch_add(1);
      std::lock_guard lock(state->mutex);
      if (state->done) {
        state->extra = true;
        return;
      }
      state->result = std::move(result);
      state->done = true;
      state->event.Set(1, 1);
    });
    // A guard against a lost callback, not a measurement.
    state->event.Wait(boost::posix_time::seconds(30));
    std::lock_guard lock(state->mutex);
    EXPECT_TRUE(state->done) << "no callback for the step";
    lastState_ = state;
    return std::move(state->result);
  }

  int Callbacks() const { return callbacks_->load(); }
  // Whether the last step was answered more than once (so far).
  bool SecondCallback() const {
    if (!lastState_) return false;
    std::lock_guard lock(lastState_->mutex);
    return lastState_->extra;
  }
  std::shared_ptr<auth::IAuthenticationMethodNew>& Method() { return method_; }

 private:
  struct StepState {
    std::mutex mutex;
    oxhelper::CEvent event;
    auth::AuthenticateRetStructPtr result;
    bool done = false;
    bool extra = false;
  };

  std::shared_ptr<auth::IAuthenticationMethodNew> method_;
  std::shared_ptr<std::atomic<int>> callbacks_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<StepState> lastState_;
};

class BlockDouble : public auth::IBlockConnectionInformation {
 public:
  BlockDouble(std::uint32_t failed, std::uint32_t max) : failed_(failed), max_(max) {}
  std::uint32_t GetFailedAttempts() const override { return failed_; }
  void AddFailedAttempt() override { ++failed_; }
  std::uint32_t GetMaxAttempts() const override { return max_; }
  std::uint32_t GetBlockCount() const override { return 0; }
  void Block() override {}
  boost::posix_time::time_duration GetRemainingBlockTime() const override { return boost::posix_time::not_a_date_time; }
  void Release() override {}

 private:
  std::atomic<std::uint32_t> failed_;
  std::uint32_t max_;
};

class FixedChallengeSettings : public auth::IAuthenticationChallengeSettings {
 public:
  std::vector<auth::AuthenticationType> offered{1, 2, 3, 4, 5};
  std::int32_t level = 1;
  std::vector<auth::AuthenticationType> GetOfferedAuthenticationTypes() const override { return offered; }
  std::int32_t GetAuthenticationLevel() const override { return level; }
  std::int32_t GetSecondValue() const override { return 0; }
  std::int32_t GetFlag() const override { return 0; }
};

// Records every report as one text: "NewTry", "SetMaxAttempts 5", ...
class RecordingStatistics : public auth::IAuthenticationInfoStatisticsServer {
 public:
  void SendStatistics(std::uint32_t c, std::uint32_t p, std::uint32_t r) override {
    Add("SendStatistics " + std::to_string(c) + " " + std::to_string(p) + " " + std::to_string(r));
  }
  void SetRejectReason(std::int32_t v) override { Add("SetRejectReason " + std::to_string(v)); }
  void SetMaxAttempts(std::uint32_t v) override { Add("SetMaxAttempts " + std::to_string(v)); }
  void SetAuthenticationType(auth::AuthenticationType v) override { Add("SetAuthenticationType " + std::to_string(v)); }
  void SetRemainingAttempts(std::uint32_t v) override { Add("SetRemainingAttempts " + std::to_string(v)); }
  void SetRetryInfoType(auth::AddRetryInfoType v) override { Add("SetRetryInfoType " + std::to_string(v)); }
  void SetPasswordKind(std::int32_t v) override { Add("SetPasswordKind " + std::to_string(v)); }
  void SetBlockDuration(std::uint32_t v) override { Add("SetBlockDuration " + std::to_string(v)); }
  void SetBlockCount(std::uint32_t v) override { Add("SetBlockCount " + std::to_string(v)); }
  void SetOfferedTypes(const std::vector<auth::AuthenticationType>& types) override {
    std::string text = "SetOfferedTypes";
    for (auto t : types) text += " " + std::to_string(t);
    Add(text);
  }
  void SetAcceptedPasswordIndex(std::uint32_t v) override { Add("SetAcceptedPasswordIndex " + std::to_string(v)); }
  void SetPasswordCount(std::uint32_t v) override { Add("SetPasswordCount " + std::to_string(v)); }
  void NewTry() override { Add("NewTry"); }

  std::vector<std::string> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  void Add(std::string text) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(text));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// A method that answers from a script, one answer per step, and records the
// commands it was given ("-" for none, "26" for a type selection, else
// "cmd"). Past the script it answers Error. With threads given, each answer
// comes from a thread of its own.
class ScriptedMethod : public auth::IAuthenticationMethodNew {
 public:
  struct Answer {
    AuthenticateRetVal value;
    std::shared_ptr<oxhelper::BCommand> command;
  };

  ScriptedMethod(std::vector<Answer> script, std::shared_ptr<std::vector<std::string>> seen,
                 AnswerThreads* threads = nullptr)
      : script_(script.begin(), script.end()), seen_(std::move(seen)), threads_(threads) {}

  void NextStep(Command command, Callback callback) override {
    seen_->push_back(command ? (command->HasParam(26) ? "26" : "cmd") : "-");
    Answer answer{AuthenticateRetVal::Error, nullptr};
    if (!script_.empty()) {
      answer = script_.front();
      script_.pop_front();
    }
    if (!threads_) {
      callback(Result(answer));
      // Still alive: whoever runs a method holds it while its answer runs.
      ++answered_;
      return;
    }
    threads_->Run([callback, answer] { callback(Result(answer)); });
  }

 private:
  static auth::AuthenticateRetStructPtr Result(const Answer& answer) {
    return answer.command ? std::make_unique<auth::AuthenticateRetStruct>(answer.value, answer.command)
                          : std::make_unique<auth::AuthenticateRetStruct>(answer.value);
  }

  std::deque<Answer> script_;
  std::shared_ptr<std::vector<std::string>> seen_;
  AnswerThreads* threads_;
  int answered_ = 0;
};

}  // namespace oxtest

#include "core/settings/ClientSettings.h"
#include "network/session/CConnectParam.h"

namespace oxtest {

// Client settings of their own, with the given integer values.
inline std::shared_ptr<oxclientbase::ClientSettings> MakeClientSettings(
    const std::vector<std::pair<std::wstring, std::int32_t>>& ints = {}) {
  auto settings = std::make_shared<oxclientbase::ClientSettings>(oxhelper::PropertyFlags{1, 0},
                                                                 oxclientbase::ClientSettings::ConverterList{}, 0);
  for (const auto& [key, value] : ints) settings->SetProperty(key, SettingsValue(value), true, oxhelper::ChangedByLogic);
  return settings;
}

// Connection parameters of a connection of the given type, owned by no one.
inline std::shared_ptr<oxshared::CConnectParam> MakeConnectParam(std::int32_t connectionType) {
  return oxshared::CConnectParam::CreateWithPartner(L"", connectionType, nullptr, 0);
}

}  // namespace oxtest


#include "support/RequiredTool.h"
#include "support/SourceTree.h"

namespace oxtest {

inline std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The partner's side of the SRP login (tests/peers/login/srp_client.py).
class SrpClient {
 public:
  // False (and a failure under CI) without python3.
  static bool Available() { return ToolPresent("python3", "python3 --version"); }

  // Draws a and computes A; false when the client did not answer.
  bool Start() {
    const std::string out = Run("python3 " + Script() + " start");
    const auto newline = out.find('\n');
    if (newline == std::string::npos) return false;
    a_ = out.substr(0, newline);
    publicValue_ = FromHex(out.substr(newline + 1));
    return !a_.empty() && !publicValue_.empty();
  }
  const std::string& PublicValue() const { return publicValue_; }

  // K for the device's B and salt.
  std::string Key(const std::string& identifier, const std::string& password, const std::string& salt,
                  const std::string& serverPublic) const {
    return FromHex(Run("python3 " + Script() + " key " + a_ + " " + ShellQuoted(identifier) + " " +
                              ShellQuoted(password) + " " + ToHex(salt) + " " + ToHex(serverPublic)));
  }

 private:
  static std::string Script() { return ShellQuoted((SourceDir() / "tests" / "peers" / "login" / "srp_client.py").string()); }
  std::string a_;
  std::string publicValue_;
};

}  // namespace oxtest

#include "authentication/AuthenticationCreateChallenge_Passive.h"
#include "authentication/AuthenticationLoop_Passive.h"
#include "authentication/AuthenticationSelectType_Passive.h"
#include "authentication/IUserConfirmationHandler.h"

namespace oxtest {

// The login's table of authentication types 1, 2, 4, 5 (token or password)
// and 7 (public key, started without the selection command, which may carry
// the request).
inline auth::AuthenticationSelectType_Passive::TypeTable LoginTypeTable(auth::NonceMethodFactory tokenOrPassword,
                                                                        auth::NonceMethodFactory publicKey) {
  auth::AuthenticationSelectType_Passive::TypeTable table;
  for (auth::AuthenticationType type : {1u, 2u, 4u, 5u}) table[type] = {tokenOrPassword, 0, 3, false};
  table[7] = {std::move(publicKey), 0, 4, true, true};
  return table;
}

// The attempt loop of a login over the given type table: five attempts, none
// failed before, random nonces, the types 1 to 5 offered.
inline std::shared_ptr<auth::IAuthenticationMethodNew> MakeLoginLoop(
    const auth::AuthenticationSelectType_Passive::TypeTable& table, const std::shared_ptr<RecordingStatistics>& statistics) {
  return auth::AuthenticationLoop_Passive::CreateFactory(
      auth::AuthenticationCreateChallenge_Passive::CreateFactory(
          auth::AuthenticationSelectType_Passive::CreateFactory(table, {}, statistics), auth::ChallengeNonceGenerator(),
          std::make_shared<FixedChallengeSettings>(), statistics),
      std::make_shared<BlockDouble>(0, 5), statistics)();
}

// The user's answer to a confirmation: given at once, from a thread of its
// own, or never (then kept, so that the test can give it late).
class ConfirmationDouble : public auth::IUserConfirmationHandler {
 public:
  enum class Mode { AtOnce, FromThread, Never };

  explicit ConfirmationDouble(std::uint32_t answer, Mode mode = Mode::AtOnce, AnswerThreads* threads = nullptr)
      : answer_(static_cast<Result>(answer)), mode_(mode), threads_(threads) {}

  void Run(Callback callback) override {
    asked_.fetch_add(1);
    switch (mode_) {
      case Mode::AtOnce:
        callback(answer_);
        return;
      case Mode::FromThread:
        threads_->Run([callback, answer = answer_] { callback(answer); });
        return;
      case Mode::Never: {
        std::lock_guard lock(mutex_);
        held_ = std::move(callback);
        return;
      }
    }
  }

  // Only counted: a kept question stays kept, so that a test can show that
  // the login does not wait for its answer once cancelled.
  void Cancel() override { cancelled_.fetch_add(1); }

  int Asked() const { return asked_.load(); }
  int Cancelled() const { return cancelled_.load(); }
  // Gives the kept answer now; false when no question waits.
  bool AnswerLate(std::uint32_t answer) {
    Callback held;
    {
      std::lock_guard lock(mutex_);
      held.swap(held_);
    }
    if (!held) return false;
    held(static_cast<Result>(answer));
    return true;
  }

 private:
  Result answer_;
  Mode mode_;
  AnswerThreads* threads_;
  std::atomic<int> asked_{0};
  std::atomic<int> cancelled_{0};
  std::mutex mutex_;
  Callback held_;
};

}  // namespace oxtest
