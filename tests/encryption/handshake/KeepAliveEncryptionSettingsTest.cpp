/*
 * Checks that the settings object left by a finished handshake hands back the values it was built
 * from, and that it cannot be built without a cipher and a key.
 */
#include "encryption/handshake/KeepAliveEncryptionSettings.h"

#include "encryption/crypto/CryptoKey.h"
#include "tests/encryption/crypto/CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace oxtest::keep_alive_encryption_settings_test {
namespace {

TEST(KeepAliveEncryptionSettingsTest, HoldsWhatTheHandshakeAgreed) {
  // The values 11, 22, 33 and 44 differ so that two swapped constructor arguments would show.
  const auto key = std::make_shared<oxencrypt::CryptoKeyAES>(true, Bytes(std::string(32, 'k')));
  const oxencrypt::KeepAliveEncryptionSettings settings(11, 22, 33, 44, {9, 3, 9, 5}, 3, key,
                                                        Bytes(std::string(64, 'm')));
  EXPECT_TRUE(settings.IsValid());
  EXPECT_EQ(settings.GetRemoteID(), 11u);
  EXPECT_EQ(settings.GetRemoteConnectionID(), 22u);
  EXPECT_EQ(settings.GetOwnStartSerial(), 33u);
  EXPECT_EQ(settings.GetPeerStartSerial(), 44u);
  // The allowed IDs come back sorted and without duplicates: 9, 3, 9, 5 becomes 3, 5, 9.
  EXPECT_EQ(settings.GetAllowedPeerIDs(), (std::vector<std::uint32_t>{3, 5, 9}));
  EXPECT_EQ(settings.GetCipherID(), 3u);
  EXPECT_EQ(settings.GetSessionKey(), key);
  EXPECT_EQ(Str(settings.GetKeyMaterial()), std::string(64, 'm'));
  EXPECT_FALSE(oxencrypt::InvalidEncryptionSettings().IsValid());
}

TEST(KeepAliveEncryptionSettingsTest, CipherAndKeyAreRequired) {
  const auto key = std::make_shared<oxencrypt::CryptoKeyAES>(true, Bytes(std::string(32, 'k')));
  // Each call breaks one rule and keeps the other: cipher 0 with a good key, then cipher 1 with a
  // null key.
  EXPECT_THROW(oxencrypt::KeepAliveEncryptionSettings(1, 2, 3, 4, {}, 0, key, {}), std::invalid_argument);
  EXPECT_THROW(oxencrypt::KeepAliveEncryptionSettings(1, 2, 3, 4, {}, 1, nullptr, {}), std::invalid_argument);
}

}  // namespace
}  // namespace oxtest::keep_alive_encryption_settings_test
