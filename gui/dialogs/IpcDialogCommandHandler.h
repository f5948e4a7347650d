#pragma once
// The GUI side of the channel dialogs (control type 93): GUI code registers,
// per dialog kind, how to show and how to close that dialog; a show command
// calls the show callback with its request id, the texts and a responder that
// sends the chosen action back (control type 94, once per command, naming the
// request). A close command calls the close callback with the request id it
// names: the GUI code closes that request's dialog only, and a close for a
// request it already answered changes nothing. A show or close that names no
// request is refused (a show is answered 1 at once): nothing could close it,
// or it could only close whatever is on screen.
//
// The callbacks run outside the handler's mutex. RegisterDialog and
// UnregisterDialog wait while a callback runs on another thread, so that
// after they return no earlier registration is still being called; from
// inside a callback they return at once.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc/INetworkSideChannel.h"
#include "ipc/IpcCommandHandlerBase.h"
#include "ipc/IpcDialog.h"

namespace oxgui {

class IpcDialogCommandHandler : public oxinterprocessbase::IpcCommandHandlerBase {
 public:
  using RequestId = oxshared::IpcDialog::RequestId;
  using UserInfo = std::map<oxhelper::DialogUserInfoKey, std::wstring>;
  using Responder = std::function<void(oxhelper::DialogAction)>;
  using ShowCallback =
      std::function<void(RequestId request, const UserInfo& userInfo, const Responder& responder)>;
  using CloseCallback = std::function<void(RequestId request)>;

  // The process-wide handler: the first call makes it and registers it with
  // the process's channel endpoint.
  static std::shared_ptr<IpcDialogCommandHandler> GetInstance();
  // Makes a handler and registers it with the endpoint; the channel defaults
  // to the process's.
  static std::shared_ptr<IpcDialogCommandHandler> Create(
      const std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint>& endpoint,
      std::shared_ptr<oxshared::INetworkSideChannel> channel = nullptr);
  // Drops the process-wide handler (application stop, tests).
  static void ReleaseInstance();

  explicit IpcDialogCommandHandler(std::shared_ptr<oxshared::INetworkSideChannel> channel = nullptr);

  // Type 93: shown or closed for a registered kind; a show of a kind that
  // nothing registered, or without a request id, is answered 1 at once
  // (nobody could answer or close it), such a close ignored; true.
  bool HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  void GetCommandRegistrations(oxinterprocessbase::IpcCommandRegistrations& registrations) const override;

  void RegisterDialog(std::int32_t kind, ShowCallback show, CloseCallback close);
  void UnregisterDialog(std::int32_t kind);

 private:
  struct Registration {
    ShowCallback show;
    CloseCallback close;
  };

  // Waits, with the lock held by the caller, until no callback runs on
  // another thread.
  void WaitForCallsOnOtherThreads(std::unique_lock<std::mutex>& lock);
  Responder MakeResponder(const std::shared_ptr<oxhelper::BCommand>& command, RequestId request) const;

  const std::shared_ptr<oxshared::INetworkSideChannel> m_channel;
  std::mutex m_mutex;
  std::condition_variable m_callsDone;
  std::map<std::int32_t, Registration> m_dialogs;
  // The threads running a callback now (a thread may be there twice).
  std::vector<std::thread::id> m_callingThreads;
};

}  // namespace oxgui
