#pragma once
// The one answer of a confirmation: the callback that Run was given, called
// once, outside the lock, by the first of the answer and the cancel. A cancel
// before Run makes Run answer at once.

#include <mutex>

#include "authentication/IUserConfirmationHandler.h"

namespace oxauthentication {

class ConfirmationAnswer {
 public:
  using Result = IUserConfirmationHandler::Result;
  using Callback = IUserConfirmationHandler::Callback;

  explicit ConfirmationAnswer(Result cancelResult) : m_cancelResult(cancelResult) {}

  // Keeps the callback; false when the question was cancelled already (the
  // callback then had the cancel result).
  bool Arm(Callback callback) {
    {
      std::lock_guard lock(m_mutex);
      if (!m_cancelled) {
        m_callback = std::move(callback);
        return true;
      }
    }
    if (callback) callback(m_cancelResult);
    return false;
  }
  // The first answer reaches the callback; false for a later one (dropped).
  bool Answer(Result result) {
    Callback callback;
    {
      std::lock_guard lock(m_mutex);
      callback.swap(m_callback);
    }
    if (!callback) return false;
    callback(result);
    return true;
  }
  // Answers with the cancel result unless answered; later answers are dropped.
  void Cancel() {
    {
      std::lock_guard lock(m_mutex);
      m_cancelled = true;
    }
    Answer(m_cancelResult);
  }
  bool IsCancelled() const {
    std::lock_guard lock(m_mutex);
    return m_cancelled;
  }

 private:
  const Result m_cancelResult;
  mutable std::mutex m_mutex;
  Callback m_callback;
  bool m_cancelled = false;
};

}  // namespace oxauthentication
