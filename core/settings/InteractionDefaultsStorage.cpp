/*
 * Turns interaction defaults into settings changes by appending one int32 entry per value to the
 * caller's list. The type and the custom values are stored by separate calls, so a caller that
 * needs both must make both.
 */
#include "core/settings/InteractionDefaultsStorage.h"

namespace oxshared {
namespace {

// Only appends: storing the same key twice leaves two entries in the list, in call order.
void Store(oxhelper::SettingsConversionEntries& dictionary, const wchar_t* key, std::int32_t value, bool enforce) {
  dictionary.push_back(oxhelper::SettingsConversionEntry{key, SettingsValue(value), enforce});
}

}  // namespace

void InteractionDefaultsStorage::StoreType(oxhelper::SettingsConversionEntries& dictionary, bool enforce) const {
  Store(dictionary, L"InteractionDefaults\\Meeting_ID_InteractionDefaultsType", GetMode(), enforce);
}

void InteractionDefaultsStorage::StoreValues(const oxclientbase::CInteractionDefaults& values,
                                             oxhelper::SettingsConversionEntries& dictionary, bool enforce) {
  Store(dictionary, L"InteractionDefaults\\Meeting_ID_Custom_ChatAccess", values.GetChat(), enforce);
  Store(dictionary, L"InteractionDefaults\\Meeting_ID_Custom_VideoAccess", values.GetVideo(), enforce);
  Store(dictionary, L"InteractionDefaults\\Meeting_ID_Custom_AudioAccess", values.GetAudio(), enforce);
  // The key names differ from the getters here: drawing is stored as whiteboard access, and
  // pointing below as marker access.
  Store(dictionary, L"InteractionDefaults\\Meeting_ID_Custom_WhiteboardAccess", values.GetDrawing(), enforce);
  Store(dictionary, L"InteractionDefaults\\Meeting_ID_Custom_MarkerAccess", values.GetPointing(), enforce);
  Store(dictionary, L"InteractionDefaults\\Meeting_ID_Custom_SeeAllParticipantsAccess",
        values.GetSeeOtherParticipants(), enforce);
  Store(dictionary, L"InteractionDefaults\\Meeting_ID_Custom_ShareFilesAccess", values.GetShareFiles(), enforce);
}

}  // namespace oxshared
