/*
 * Turns button type numbers into caption text and holds the small pieces of state that the
 * concrete message boxes share. A caption goes through ButtonTextId to the localized string
 * lookup, while SetButton turns a button index into a call of the matching virtual setter. The id
 * and the option value are atomics; the option text has a mutex, so these can be set and read from
 * different threads.
 */
#include "ipc/IMessageBox.h"

#include <array>
#include <utility>

#include "core/runtime/LoadLocalizedString.h"

namespace oxshared {
namespace {

// Caption text ids of the button types 1 to 50; an empty entry has none.
constexpr std::array<const wchar_t*, 51> kButtonTextIds = {
    nullptr,
    L"IDS_OK",
    L"IDS_CANCEL",
    L"IDS_FT_ALLOW",
    L"IDS_DENY",
    L"IDS_FT_BUTTON_OVERWRITE",
    L"IDS_FT_BUTTON_SKIP",
    L"IDS_FT_BUTTON_RESUME",
    L"IDS_FT_BUTTON_RETRY",
    L"IDS_FT_ALLOWALL",
    L"IDS_PROXY_SETTINGS",
    L"IDS_FT_BUTTON_OVERWRITEALL",
    L"IDS_SHOW_INFO",
    L"IDS_DISABLE",
    L"IDS_EXIT",
    L"IDS_SKIP_PASSWORD",
    L"IDS_DEFINE_PASSWORD",
    L"IDS_SHOW_SCREEN",
    L"IDS_REBOOT",
    L"IDS_LOGOFF",
    L"IDS_DELETE",
    L"IDS_BUDDY_CHAT_MENU_CONNECT",
    L"IDS_INSTALL_FULL",
    L"IDS_UPDATE",
    L"IDS_REMOVE",
    L"IDS_DECLINE",
    L"IDS_RESET",
    L"IDS_CLEAR_HISTORY",
    nullptr,
    L"IDS_SAVE_AS",
    L"IDS_COPY_TO_CLIPBOARD",
    L"IDS_BUTTON_END_MEETING",
    L"IDS_BUTTON_LEAVE_MEETING",
    L"IDS_BUTTON_ACTIVATE",
    L"IDS_JOIN",
    L"IDS_ABORT",
    L"IDS_INSTALL",
    L"IDS_CONTINUE",
    L"IDS_BUTTON_END_REMOTECONTROL",
    L"IDS_BUTTON_LEAVE_REMOTECONTROL",
    L"IDS_APPLY",
    L"IDS_BUTTON_CLOSE_AND_REMOVE",
    L"IDS_BUTTON_RECONNECT",
    L"IDS_BUTTON_ABORT_FILETRANSFER",
    L"IDS_CLOSE_ALL",
    L"IDS_BUTTON_SWITCH",
    L"IDS_ACCEPT",
    nullptr,
    L"IDS_BUTTON_INVITE",
    L"IDS_BUTTON_REVOKE",
    L"IDS_BUTTON_OPEN_SETTINGS",
};

}  // namespace

// The lower bound also keeps a negative type from being cast to a huge index. Types 28 and 47 lie
// inside the table but have no entry, so they give nothing, just like 51.
std::optional<std::wstring> IMessageBox::ButtonTextId(MessageBoxButton type) {
  if (type <= 0 || type >= static_cast<MessageBoxButton>(kButtonTextIds.size())) return std::nullopt;
  const wchar_t* id = kButtonTextIds[static_cast<std::size_t>(type)];
  if (id == nullptr) return std::nullopt;
  return std::wstring(id);
}

std::wstring IMessageBox::ButtonCaption(MessageBoxButton type) {
  // Tested first because ButtonTextId has no id for 0 either, and without this line a missing
  // button would be captioned "Undefined".
  if (type == 0) return {};
  if (const std::optional<std::wstring> id = ButtonTextId(type)) return oxhelper::LoadLocalizedString(*id);
  return L"Undefined";
}

IMessageBox::~IMessageBox() = default;

void IMessageBox::SetOptionValue(std::uint32_t value) { m_optionValue.store(value); }

void IMessageBox::SetOptionText(const std::string& text) {
  std::lock_guard lock(m_optionTextMutex);
  m_optionText = text;
}

// Returns a copy made under the lock, so the caller's string is unaffected by a later
// SetOptionText.
std::string IMessageBox::GetOptionText() const {
  std::lock_guard lock(m_optionTextMutex);
  return m_optionText;
}

// The callback is moved only in the branch taken; for an index outside 0 to 3 it is dropped
// uncalled.
void IMessageBox::SetButton(std::int32_t index, const std::wstring& caption, ButtonCallback callback) {
  switch (index) {
    case 0: SetButton0(caption, std::move(callback)); break;
    case 1: SetButton1(caption, std::move(callback)); break;
    case 2: SetButton2(caption, std::move(callback)); break;
    case 3: SetButton3(caption, std::move(callback)); break;
    default: break;
  }
}

void IMessageBox::SetId(std::int32_t id) { m_id.store(id); }

}  // namespace oxshared
