#pragma once
// A guard for a native socket handle: when it goes, it hands the handle to its
// restore callable (when one was set), so that a socket option changed for a
// while can be put back. Guards start without a callable and then only hold
// the handle.

#include <functional>
#include <memory>

namespace oxasiolib {

class SocketOption {
 public:
  using Restore = std::function<void(int nativeHandle)>;
  // The only kind Create makes a guard for.
  static constexpr int kKindSocketHandle = 1;

  // A guard for the handle when the kind is 1 and the handle names a socket
  // (neither 0 nor negative); else an empty pointer.
  static std::shared_ptr<SocketOption> Create(int nativeHandle, int kind);
  // The same for a socket object (an asio socket, or anything with native_handle()).
  template <class Socket>
  static std::shared_ptr<SocketOption> Create(Socket& socket, int kind) {
    return Create(static_cast<int>(socket.native_handle()), kind);
  }

  explicit SocketOption(int nativeHandle);
  SocketOption(const SocketOption&) = delete;
  SocketOption& operator=(const SocketOption&) = delete;
  ~SocketOption();

  void SetRestore(Restore restore) { m_restore = std::move(restore); }
  int GetNativeHandle() const { return m_nativeHandle; }

 private:
  Restore m_restore;
  const int m_nativeHandle;
};

}  // namespace oxasiolib
