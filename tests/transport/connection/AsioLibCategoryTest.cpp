/*
 * Pins the numbers and texts of the AsioLib error category: a table of codes runs through the
 * category's message function, and an error made from a code must carry that same category.
 */
#include "transport/connection/AsioLibCategory.h"

#include <gtest/gtest.h>

#include <string>

namespace oxtest::asio_lib_category_test {

namespace {

TEST(AsioLibCategory, NameAndMessages) {
  const boost::system::error_category& category = oxasiolib::GetAsioLibCategory();
  EXPECT_STREQ(category.name(), "AsioLib");
  // Compares addresses, because Boost normally tells categories apart by object identity, so a
  // second instance would make equal codes compare unequal.
  EXPECT_EQ(&oxasiolib::MakeAsioLibError(3).category(), &category);
  // Code 16 is a gap between the known 15 and 17; like 18 and -1 it gets the fallback text with
  // its number.
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {1, "RemoteSession is already ending"},
      {2, "Connection is already stopping"},
      {3, "Connection is already closing"},
      {4, "Connection SendQueue limit reached"},
      {5, "Final CCommand is already in SendQueue"},
      {6, "Ack handler not supported because CCommand V2 is not supported"},
      {7, "Wrong MagicCode"},
      {8, "Length too long"},
      {9, "Offset too short"},
      {10, "Offset too long"},
      {11, "Wrong state"},
      {12, "Not enough data"},
      {13, "No RemoteSession available"},
      {14, "No GatewaySession available"},
      {15, "Carrier missing"},
      {16, "Unknown AsioLib-Error: 16"},
      {17, "Connection missing"},
      {18, "Unknown AsioLib-Error: 18"},
      {-1, "Unknown AsioLib-Error: -1"},
  };
  for (const auto& c : cases) EXPECT_EQ(category.message(c.code), c.text) << c.code;
}

}  // namespace

}  // namespace oxtest::asio_lib_category_test
