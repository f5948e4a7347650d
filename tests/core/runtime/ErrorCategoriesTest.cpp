/*
 * Checks the names and message texts of three Boost error categories, and that an error code made
 * from a plain number carries the managed device category. The message table mixes known values
 * with values on both sides of them, so that a shifted entry or a missing fallback shows.
 */
#include <gtest/gtest.h>

#include "core/runtime/ErrorCategories.h"

#include <string>

namespace oxtest::error_categories_test {

namespace {

// One expected message; the category is held by pointer because error categories cannot be copied.
struct Case {
  const boost::system::error_category* category;
  int value;
  const char* message;
};

TEST(ErrorCategories, Names) {
  EXPECT_STREQ(oxhelper::DeviceManagement::GetErrorCategory().name(), "ManagedDevice");
  EXPECT_STREQ(oxremotemanagement::GetErrorCategory().name(), "RemoteManagement");
  EXPECT_STREQ(oxremotemanagement::GetInstallResultCategory().name(), "RemoteManagementInstallResult");
}

TEST(ErrorCategories, MessagesAndFallbacks) {
  const auto* device = &oxhelper::DeviceManagement::GetErrorCategory();
  const auto* remote = &oxremotemanagement::GetErrorCategory();
  const auto* install = &oxremotemanagement::GetInstallResultCategory();
  // Unknown values also lie between known ones, such as 9, 13 and 44, so a range check alone would
  // not do. The device fallback has no colon ("unknown error 9"), the other two have one ("unknown
  // error: 44"). Value 0 is "Success" except for install results, where it is "Unknown".
  const Case cases[] = {
      {device, 0, "Success"},
      {device, 8, "Invalid response"},
      {device, 9, "unknown error 9"},
      {device, 12, "Bruteforce Protection"},
      {device, 13, "unknown error 13"},
      {device, 17, "unknown error 17"},
      {device, 18, "Not Connected"},
      {device, 19, "unknown error 19"},
      {device, -3, "unknown error -3"},
      {remote, 0, "Success"},
      {remote, 5, "Invalid WendrakeID"},
      {remote, 25, "Vessk conditionally required"},
      {remote, 26, "Vessk incompatible device"},
      {remote, 36, "No Cairnmind Update Available"},
      {remote, 43, "No policy assigned"},
      {remote, 44, "unknown error: 44"},
      {remote, 45, "Policy has no email addresses"},
      {remote, 50, "Check result not found or already acknowledged"},
      {remote, 51, "unknown error: 51"},
      {remote, -1, "unknown error: -1"},
      {install, 0, "Unknown"},
      {install, 16, "Create Cairnmind service failed"},
      {install, 25, "Move installed file failed"},
      {install, 26, "unknown error: 26"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.category->message(c.value), c.message) << c.category->name() << " " << c.value;
  }
}

TEST(ErrorCategories, MakeErrorCodeUsesTheManagedDeviceCategory) {
  const auto ec = oxhelper::DeviceManagement::MakeErrorCode(10);
  EXPECT_EQ(ec.value(), 10);
  // Compares addresses: the getter has to return the same object at each call.
  EXPECT_EQ(&ec.category(), &oxhelper::DeviceManagement::GetErrorCategory());
  EXPECT_EQ(ec.message(), "Wrong Password");
  EXPECT_TRUE(ec);
}

}  // namespace

}  // namespace oxtest::error_categories_test
