/*
 * Turns the platform's preferences folder path into a plain string.
 */
#include "ui/bridges/NSStringPreferences.h"

#include "platform/AppHome.h"

#include <string>

namespace oxgui {

std::string NSStringPreferences::preferencePath() { return oxplatform::AppHome::Preferences().string(); }

}  // namespace oxgui
