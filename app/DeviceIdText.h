#pragma once
// A device's ID in the form the main screen shows it, for the programs'
// lines. A unit of its own: a program that prints IDs (the lab's partner)
// links nothing of the device with it.

#include <cstdint>
#include <string>

namespace oxapplication {

// Blanks after every third digit, counted from the left ("123 456 789",
// "123 456 789 0").
std::string FormatDeviceId(std::uint32_t id);

}  // namespace oxapplication
