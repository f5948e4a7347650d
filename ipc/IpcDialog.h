#pragma once
// A channel dialog: a question whose look the GUI decides. The network side
// names the dialog by a kind number, passes texts keyed by number, and gets
// back the number of the action the user chose (control type 93, answered by
// type 94). Kind 0 is the incoming remote-support prompt: action 0 allow,
// 1 cancel; text key 0 the partner.
//
// Every showing has a request id of its own (unique in the process, never 0):
// the show and the close name it (parameter 8), and the GUI's answer names it
// back (answer parameter 2). A close therefore takes down only the showing it
// names, and an answer that names another request than the one it replies to
// is not taken (the showing ends as given up).
//
// The sender and the thread that delivers replies both touch a dialog: one
// mutex guards its fields and is never held while a callback runs or a
// command is sent.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/runtime/CEvent.h"
#include "ipc/CBCommandCallback.h"
#include "ipc/INetworkSideChannel.h"

namespace oxhelper {

class BCommand;

// The number of an action the user can choose.
using DialogAction = std::int32_t;
// The key of a text passed to the GUI.
using DialogUserInfoKey = std::int32_t;

}  // namespace oxhelper

namespace oxshared {

class IpcDialog : public std::enable_shared_from_this<IpcDialog> {
 public:
  // Dialog command parameters.
  static constexpr std::uint8_t kParamKind = 1;
  static constexpr std::uint8_t kParamActions = 2;
  static constexpr std::uint8_t kParamKeys = 4;
  static constexpr std::uint8_t kParamTexts = 5;
  static constexpr std::uint8_t kParamSenderType = 6;
  static constexpr std::uint8_t kParamShow = 7;
  // The showing's request id (unsigned 32 bits, not 0), on show and close.
  static constexpr std::uint8_t kParamRequest = 8;
  // The answer's parameters: the chosen action, and the request it answers.
  static constexpr std::uint8_t kAnswerParamAction = 1;
  static constexpr std::uint8_t kAnswerParamRequest = 2;

  using RequestId = std::uint32_t;

  using Callback = std::function<void()>;

  // The channel defaults to the process's (over its shared endpoint).
  static std::shared_ptr<IpcDialog> Create(std::int32_t kind, std::shared_ptr<INetworkSideChannel> channel = nullptr);

  IpcDialog(std::int32_t kind, std::shared_ptr<INetworkSideChannel> channel);
  IpcDialog(const IpcDialog&) = delete;
  IpcDialog& operator=(const IpcDialog&) = delete;

  void SetCallback(oxhelper::DialogAction action, Callback callback);
  void SetUserInfo(oxhelper::DialogUserInfoKey key, const std::wstring& text);

  // Sent even when no GUI is connected.
  void Show(bool modal);
  // The chosen action; 1 when the channel gives up on the answer or the
  // dialog is closed. A dialog still showing is not sent again: the call waits
  // for its pending answer. Refused on the main thread (1 at once).
  std::int32_t ShowModal();
  // Waits for the answer of the showing that Show(true) started, without
  // sending anything: the chosen action, or 1 when the channel gave up or the
  // dialog was closed (also when that happened before the call). Refused on
  // the main thread (1 at once).
  std::int32_t WaitForAnswer();
  // Only a showing modal dialog: the GUI is asked to close that showing (by
  // its request id) and the wait ends with 1.
  void Close();
  bool IsShowing() const;

  // The reply callback of the show command.
  void DialogResponseCallback(const oxhelper::BCommand& answer,
                              oxclientbase::CBCommandCallback::ECallbackResult result);

 private:
  oxhelper::BCommand BuildCommand(bool show) const;
  void Respond(const oxhelper::BCommand& answer, oxclientbase::CBCommandCallback::ECallbackResult result,
               RequestId request);

  const std::int32_t m_kind;
  const std::shared_ptr<INetworkSideChannel> m_channel;
  oxhelper::CEvent m_event{false};

  mutable std::mutex m_mutex;
  std::map<oxhelper::DialogAction, Callback> m_callbacks;
  std::map<oxhelper::DialogUserInfoKey, std::wstring> m_userInfo;
  std::int32_t m_result = 1;
  bool m_modal = false;
  bool m_showing = false;
  // The latest showing's (0 once closed): the answer of an earlier showing,
  // or a second answer, changes nothing.
  RequestId m_request = 0;
};

}  // namespace oxshared
