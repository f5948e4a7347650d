#pragma once
// What the tests that run the device as a program and read its screens page
// share: the limit of one step, the line that names the page, and reading a
// file the program wrote.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace oxtest::program_page {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kStepLimit{90};
inline Clock::time_point Limit() { return Clock::now() + kStepLimit; }

// The device's line with the page's address (group 1).
inline const std::regex kScreens{"^Screens: (http://127\\.0\\.0\\.1:[0-9]+/\\?t=[0-9a-f]{32})$"};

}  // namespace oxtest::program_page
