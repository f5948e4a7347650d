// Seeding of the random pools: seeds need no file descriptor, and when the
// system gives no seed, nothing that needs randomness goes ahead: keys, nonces
// and salts are refused instead of being derived from the clock.
#include "CryptoTestSupport.h"

#include "core/runtime/CException.h"
#include "encryption/crypto/AESHelpers.h"
#include "encryption/crypto/CAESEncryption.h"
#include "encryption/crypto/CEncryption.h"
#include "encryption/crypto/CSRPPasswordHelper.h"
#include "encryption/crypto/CipherSymetricAuthenticatedBase.h"
#include "encryption/crypto/CryptoKey.h"
#include "encryption/crypto/CryptoKeyRSA.h"
#include "encryption/crypto/OXAutoSeededRandomPool.h"
#include "encryption/crypto/RandomSource.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cryptopp/osrng.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace oxtest::ox_auto_seeded_random_pool_test {

using oxhelper::OXAutoSeededRandomPool;

namespace {

// Atomic because seeds are also requested on the threads that OnNewThread starts. It is not reset
// between tests, so only differences mean anything.
std::atomic<int> g_seedCalls{0};

// Reports failure and leaves the buffer untouched; the count lets a test see how often a pool
// asked.
bool FailingSeed(std::uint8_t*, std::size_t, bool) {
  ++g_seedCalls;
  return false;
}

// The system gives no seed while it lives.
class NoSeed {
 public:
  // Keeps the source it displaced for the destructor to put back, so the scopes must end in
  // reverse order. The replacement also holds for threads started meanwhile, which the tests with
  // OnNewThread rely on.
  NoSeed() : m_previous(oxhelper::ReplaceSeedSource(&FailingSeed)) {}
  ~NoSeed() { oxhelper::ReplaceSeedSource(m_previous); }

 private:
  oxhelper::SeedSource m_previous;
};

// Runs `body` on a thread of its own: a new thread has no seeded pool yet.
void OnNewThread(const std::function<void()>& body) { std::thread(body).join(); }

// No new file descriptor can be opened while it lives (as in a busy process).
class NoFreeDescriptor {
 public:
  NoFreeDescriptor() {
    ::getrlimit(RLIMIT_NOFILE, &m_saved);
    // Only the soft limit is lowered. The hard limit stays as saved, so the destructor may raise
    // the soft one again without privileges. The limit covers the whole process, and descriptors
    // already open remain usable.
    rlimit none = m_saved;
    none.rlim_cur = 0;
    // Remembered so that the test can assert that the limit took hold; otherwise it could pass
    // without having tried anything.
    m_set = ::setrlimit(RLIMIT_NOFILE, &none) == 0;
  }
  ~NoFreeDescriptor() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
  bool IsSet() const { return m_set; }

 private:
  rlimit m_saved{};
  bool m_set = false;
};

TEST(OXAutoSeededRandomPoolTest, SeedsWithoutAFreeFileDescriptor) {
  // The same calls once before, so that a sanitizer that checks types with the
  // help of a pipe has done so while it could.
  OXAutoSeededRandomPool(false, 32).GenerateWord32();
  oxencrypt::CreateRandomByteArray(1);
  bool limited = false;
  bool seeded = false;
  std::string bytes;
  // The calls above have already seeded this thread's pool, so CreateRandomByteArray would not
  // need a seed here. The results go into locals and are checked after the join, when the limit is
  // lifted.
  OnNewThread([&] {
    NoFreeDescriptor noDescriptor;
    limited = noDescriptor.IsSet();
    OXAutoSeededRandomPool pool(false, 32);
    seeded = pool.IsSeeded();
    bytes = oxtest::Str(oxencrypt::CreateRandomByteArray(16));
  });
  ASSERT_TRUE(limited);
  EXPECT_TRUE(seeded);
  EXPECT_EQ(bytes.size(), 16u);
}

TEST(OXAutoSeededRandomPoolTest, UnseededPoolRefusesEveryDrawUntilItGetsASeed) {
  std::uint8_t buffer[16] = {};
  {
    NoSeed noSeed;
    // Building a pool without a seed does not throw; the refusal comes with each draw.
    OXAutoSeededRandomPool pool(false, 32);
    EXPECT_FALSE(pool.IsSeeded());
    EXPECT_THROW(pool.GenerateBlock(buffer, sizeof buffer), CryptoPP::OS_RNG_Err);
    EXPECT_THROW(pool.GenerateWord32(1, 4294967295u), CryptoPP::OS_RNG_Err);
    EXPECT_THROW(pool.GenerateByte(), CryptoPP::OS_RNG_Err);
    const int calls = g_seedCalls.load();
    // Discarding bytes counts as a draw as well, and one refused draw makes exactly one request
    // for a seed.
    EXPECT_THROW(pool.DiscardBytes(4), CryptoPP::OS_RNG_Err);
    EXPECT_EQ(g_seedCalls.load(), calls + 1) << "every draw asks the system again";
  }
  // The same pool once the system answers again: it seeds itself and draws.
  NoSeed* noSeed = new NoSeed;
  OXAutoSeededRandomPool pool(false, 32);
  delete noSeed;
  // Bringing the source back does not seed the pool by itself; that happens in the next draw.
  EXPECT_FALSE(pool.IsSeeded());
  pool.GenerateBlock(buffer, sizeof buffer);
  EXPECT_TRUE(pool.IsSeeded());
}

TEST(OXAutoSeededRandomPoolTest, NothingIsMadeWithoutASeed) {
  // This source needs no system seed, so the key for the sealed packet exists beforehand and that
  // case can fail only in the sealing.
  oxtest::DeterministicRandomSource fixed;
  const auto aesKey = std::make_shared<oxencrypt::CryptoKeyAES>(false, fixed);
  const oxhelper::CByteArrayWrapper plain("a packet", 8);
  struct Case {
    const char* what;
    std::function<void()> operation;
  };
  const std::vector<Case> cases = {
      {"random bytes", [] { oxencrypt::CreateRandomByteArray(16); }},
      {"an AES key",
       [] {
         oxencrypt::RandomSource random;
         oxencrypt::CryptoKeyAES key(false, random);
       }},
      {"a sealed packet",
       [&] {
         oxencrypt::RandomSource random;
         oxencrypt::CipherAESGCM(aesKey).Encrypt(plain, random);
       }},
      {"an RSA key",
       [] {
         oxencrypt::RandomSource random;
         oxencrypt::CryptoKeyRSA key(false, random);
       }},
      {"a buddy session key", [] { oxhelper::CreateBuddySessionKey(); }},
      {"session keys",
       [] {
         oxhelper::CAESEncryption session;
         session.GenerateSessionKeys();
       }},
      {"a stored value", [&] { oxhelper::EncryptByteArrayWithPadding(plain, oxtest::Bytes(std::string(32, 'k'))); }},
      {"a password verifier",
       [] {
         // This overload, given its settings directly, lets the exception out, while the one
         // without settings logs it and returns an empty verifier.
         oxtest::RecordingSRPSettings settings;
         oxclientbase::CSRPPasswordHelper::CreatePasswordVerifier(L"secret", settings);
       }},
  };
  // Comes after the key and the cases are made, since from here on no pool gets a new seed.
  NoSeed noSeed;
  for (const auto& c : cases) {
    bool threw = false;
    // On a thread whose pool is already seeded the operation could succeed. The exception is
    // caught inside the thread because one that leaves a thread function ends the process.
    OnNewThread([&] {
      try {
        c.operation();
      } catch (const std::exception&) {
        threw = true;
      }
    });
    EXPECT_TRUE(threw) << c.what << " was made without a seed";
  }
}

std::string OwnPublicKey() {
  std::uint8_t blob[oxhelper::CEncryption::kPublicKeyBlobLength];
  // Goes in as the capacity of the buffer and comes back as the length written.
  std::uint32_t length = sizeof blob;
  EXPECT_TRUE(oxhelper::CEncryption::ExportOwnPublicKey(0, blob, length));
  return std::string(reinterpret_cast<char*>(blob), length);
}

// Joins the encryption and the decryption key, so that one comparison covers both.
std::string SessionKey(oxhelper::CAESEncryption& session) {
  std::uint8_t key[48];
  std::uint32_t length = sizeof key;
  EXPECT_TRUE(session.WriteEncryptionSessionKey(key, length));
  std::string both(reinterpret_cast<char*>(key), length);
  // The first call has overwritten length with the size it wrote, so the capacity must be set
  // again.
  length = sizeof key;
  EXPECT_TRUE(session.WriteDecryptionSessionKey(key, length));
  return both.append(reinterpret_cast<char*>(key), length);
}

TEST(OXAutoSeededRandomPoolTest, KeysInUseStayWhenNoSeedCanBeHad) {
  oxhelper::CEncryption::GeneratePrivateKeys();
  // A known value to compare with: the failed generation below must leave it at 0.
  oxhelper::CEncryption::SetNewEncryptionKey(0);
  const std::string ownKey = OwnPublicKey();
  oxhelper::CAESEncryption session;
  session.GenerateSessionKeys();
  const std::string sessionKey = SessionKey(session);
  {
    NoSeed noSeed;
    oxtest::LogCapture log;
    // This failure is logged and not thrown, unlike that of GenerateSessionKeys two lines on.
    // After both, the old keys must still be in place, not cleared or half replaced.
    oxhelper::CEncryption::GeneratePrivateKeys();
    EXPECT_TRUE(log.Contains(L"Encryption.GeneratePrivateKeys exception: ", 300));
    EXPECT_THROW(session.GenerateSessionKeys(), CryptoPP::Exception);
  }
  EXPECT_EQ(oxhelper::CEncryption::IsNewEncryptionKey(), 0);
  EXPECT_EQ(OwnPublicKey(), ownKey);
  EXPECT_EQ(SessionKey(session), sessionKey);
}

TEST(OXAutoSeededRandomPoolTest, PasswordVerifierIsEmptyWithoutASeed) {
  auto settings = std::make_shared<oxtest::RecordingSRPSettings>();
  oxclientbase::RegisterSRPPasswordSettings(settings);
  // Starts out non-empty, so an empty verifier at the end can only come from the call.
  oxhelper::CByteArrayWrapper verifier = oxtest::Bytes("unchanged");
  {
    NoSeed noSeed;
    oxtest::LogCapture log;
    OnNewThread([&] { verifier = oxclientbase::CSRPPasswordHelper::CreatePasswordVerifier(L"secret"); });
    EXPECT_TRUE(log.Contains(L"CSRPPasswordHelper::CreatePasswordVerifier exception: ", 300));
  }
  EXPECT_TRUE(verifier.IsEmpty());
  // The counterpart with the seed source back: the same call gives a verifier, so the empty one
  // was due to the missing seed.
  EXPECT_FALSE(oxclientbase::CSRPPasswordHelper::CreatePasswordVerifier(L"secret").IsEmpty());
  // The registration is process-wide and would otherwise reach later tests.
  oxclientbase::RegisterSRPPasswordSettings(nullptr);
}

TEST(OXAutoSeededRandomPoolTest, ChildProcessTakesAFreshSeed) {
  std::uint8_t buffer[16];
  OXAutoSeededRandomPool pool(false, 32);
  // Both pools must be seeded before the fork, so that the child inherits copies in the seeded
  // state.
  pool.GenerateBlock(buffer, sizeof buffer);
  oxencrypt::FillRandomBytes(buffer, sizeof buffer);  // this thread's pool is seeded too
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The child must not go on with its parent's pools: they ask for a new
    // seed, which the child cannot get here, and so refuse to draw.
    oxhelper::ReplaceSeedSource(&FailingSeed);
    // Assertions in the child would not reach the parent's test result, so the child counts its
    // refusals and reports through its exit status: 0 only if both pools refused.
    int refused = 0;
    try {
      pool.GenerateBlock(buffer, sizeof buffer);
    } catch (const CryptoPP::Exception&) {
      ++refused;
    }
    try {
      oxencrypt::FillRandomBytes(buffer, sizeof buffer);
    } catch (const CryptoPP::Exception&) {
      ++refused;
    }
    ::_exit(refused == 2 ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WEXITSTATUS has a meaning only after a normal exit, so a child ended by a signal counts as a
  // failure.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child drew from its parent's pools";
  // The parent's own pools must still draw after the fork; the child replaced the seed source only
  // in its own memory.
  pool.GenerateBlock(buffer, sizeof buffer);
  oxencrypt::FillRandomBytes(buffer, sizeof buffer);
}

}  // namespace

}  // namespace oxtest::ox_auto_seeded_random_pool_test
