#pragma once
// The pending result of a certificate operation of the secure network (a
// signing request, a revocation check). The first Complete fixes the result
// and runs the callbacks attached so far, in the order attached; a callback
// attached later runs at once with the result. A request destroyed before it
// completed reports false. Callbacks never run under the request's lock.

#include <functional>
#include <mutex>
#include <vector>

namespace oxencrypt {

class SecureNetworkRequest {
 public:
  using Callback = std::function<void(bool)>;

  SecureNetworkRequest() = default;
  SecureNetworkRequest(const SecureNetworkRequest&) = delete;
  SecureNetworkRequest& operator=(const SecureNetworkRequest&) = delete;
  // Completes with false when still pending.
  ~SecureNetworkRequest();

  // The first call stores the result and runs the waiting callbacks; later calls do nothing.
  void Complete(bool result);
  // Runs the callback when the request completes, or at once when it has. An empty callback is ignored.
  void Then(Callback callback);

  bool IsCompleted() const;

 private:
  mutable std::mutex m_mutex;
  bool m_completed = false;
  bool m_result = false;
  std::vector<Callback> m_waiting;
};

}  // namespace oxencrypt
