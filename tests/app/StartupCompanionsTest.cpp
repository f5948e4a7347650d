// The small pieces the application object is started with: the session
// factories' register, the store link of the update message, the storage of
// a waiting instant-support request and the GUI backend's root.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/AbstractSessionFactory.h"
#include "app/BackendRootQuick.h"
#include "app/ModelLocator.h"
#include "app/OXPreConnectServiceQueueParamStorage.h"
#include "app/UpdateApp.h"
#include "core/runtime/Edition.h"
#include "core/runtime/GenericSessionIdentifier.h"
#include "core/runtime/IDispatcher.h"
#include "gui/backend/InvitationCommandHandler.h"
#include "gui/backend/MessageLayerCommandHandler.h"
#include "ipc/IpcCommandHandlerBase.h"
#include "network/session/CConnectParam.h"
#include "platform/Application.h"
#include "support/LogCapture.h"
#include "tests/app/sessions/SessionTestWorld.h"
#include "tests/support/ApplicationRecording.h"

namespace oxtest::startup_companions_test {

namespace {

class TypedFactory : public oxbasesession::ISessionFactory {
 public:
  explicit TypedFactory(std::uint32_t type) : m_type(type) {}
  std::uint32_t GetSessionType() const override { return m_type; }
  void CreateSession(const std::shared_ptr<oxshared::CConnectParam>&, const std::shared_ptr<oxshared::CPseudoSocket>&,
                     const std::weak_ptr<oxshared::INetworkSideChannel>&) override {}

 private:
  const std::uint32_t m_type;
};

// Sets the edition for one scope. The destructor goes back to the application's constant edition
// and not to the value found before, so an inner guard would not restore an outer one's edition.
class EditionGuard {
 public:
  explicit EditionGuard(std::uint32_t edition) { oxhelper::SetEdition(edition); }
  ~EditionGuard() { oxhelper::SetEdition(oxhelper::kApplicationEdition); }
};

TEST(AbstractSessionFactoryTest, EachTypeFindsItsLastFactoryAndOtherTypesAndOutgoingOnesNone) {
  oxapplication::AbstractSessionFactory factories;
  const auto first = std::make_shared<TypedFactory>(4);
  const auto remoteSupport = std::make_shared<TypedFactory>(4);
  const auto other = std::make_shared<TypedFactory>(2);
  // Two factories share type 4 and a null stands between them: the null is passed over and the
  // later of the two wins, so type 4 gives the fourth element and not the first.
  factories.SetFactories({first, nullptr, other, remoteSupport}, {});
  EXPECT_EQ(factories.GetIncomingSessionFactory(4), remoteSupport);
  EXPECT_EQ(factories.GetIncomingSessionFactory(2), other);
  for (const std::uint32_t type : {0u, 1u, 3u, 5u, 6u}) EXPECT_EQ(factories.GetIncomingSessionFactory(type), nullptr);
  for (const std::uint32_t type : {0u, 2u, 4u}) EXPECT_EQ(factories.GetOutgoingSessionFactory(type), nullptr);
  // A later list adds to the register and replaces by type.
  const auto outgoing = std::make_shared<TypedFactory>(4);
  // The empty incoming list removes nothing: type 4 still finds its incoming factory, while the
  // same type now has an outgoing one too. The two directions are kept apart.
  factories.SetFactories({}, {outgoing});
  EXPECT_EQ(factories.GetOutgoingSessionFactory(4), outgoing);
  EXPECT_EQ(factories.GetIncomingSessionFactory(4), remoteSupport);
}

TEST(UpdateAppTest, TheStoreOpensTheEditionsLinkAndWithoutOneSaysSo) {
  struct Case {
    std::uint32_t edition;
    bool opens;
  };
  // Pairs an edition with whether a link is expected. Editions 4 and 1 have none, so both the
  // opening case and the failing case are covered.
  const Case cases[] = {{4, false}, {21, true}, {27, true}, {10, true}, {28, true}, {23, true}, {1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edition);
    EditionGuard edition(c.edition);
    // Reset comes before the recording is installed, so the addresses opened in one round do not
    // count in the next.
    oxplatform::Application::Shared().ResetForTesting();
    const auto recording = ApplicationRecording::Install();
    LogCapture log;
    oxapplication::UpdateApp::OpenStore();
    const std::vector<std::string> opened = recording->Urls();
    // The line has to be logged exactly when no link opens; a message beside an opened link fails
    // as much as a missing one.
    EXPECT_EQ(log.Contains(L"UpdateApp::OpenStore: Failed no URL!", 300), !c.opens);
    // Asserted, because the next line reads the first element.
    ASSERT_EQ(opened.size(), c.opens ? 1u : 0u);
    // rfind with position 0 tries the match only at the start, so this is a prefix check: a result
    // of 0 means the address begins with the given text.
    if (c.opens) EXPECT_EQ(opened[0].rfind("https://apps.invalid/", 0), 0u) << opened[0];
  }
  // This application's own page for its editions; other applications' pages differ from it.
  EXPECT_EQ(oxapplication::UpdateApp::StoreLinkForEdition(21), oxapplication::UpdateApp::StoreLinkForEdition(27));
  EXPECT_NE(oxapplication::UpdateApp::StoreLinkForEdition(21), oxapplication::UpdateApp::StoreLinkForEdition(10));
  // Takes the last round's recording off the shared application object, which outlives this test.
  oxplatform::Application::Shared().ResetForTesting();
}

TEST(OXPreConnectServiceQueueParamStorageTest, TheConnectionParametersAreNamedByTheStoredIdentifier) {
  auto owner = std::make_shared<sessions::RecordingOwner>();
  oxapplication::OXPreConnectServiceQueueParamStorage storage;
  // Asked before an identifier is set, the storage still returns parameters; the number 0 is
  // written with all eight digits, giving s00-000-000.
  const auto unset = storage.getConnectionParams(owner);
  ASSERT_NE(unset, nullptr);
  EXPECT_EQ(unset->GetPartnerText(), L"s00-000-000");
  EXPECT_EQ(unset->GetSessionIdentifier().ToString(), L"s00-000-000");

  // The number is grouped as two, three and three digits behind the s: 12345678 becomes
  // s12-345-678. Partner text and session identifier have to agree on that form.
  storage.setSessionIdentifier(oxhelper::SupportSessionIdentifier(12345678));
  const auto set = storage.getConnectionParams(owner);
  EXPECT_EQ(set->GetPartnerText(), L"s12-345-678");
  EXPECT_EQ(set->GetSessionIdentifier().ToString(), L"s12-345-678");
  EXPECT_EQ(storage.sessionIdentifier().ToString(), L"s12-345-678");
}

// Runs the function inside the call, so its effects are complete when Post or Dispatch returns and
// the test can check them without a loop. A function that posts again is nested in the first and
// runs before it ends.
class InlineDispatcher : public oxclientbase::IDispatcher {
 public:
  void Post(Function function) override { function(); }
  void Dispatch(Function function) override { function(); }
  bool IsCurrent() const override { return true; }
};

// The endpoint's registration entry, recorded.
class RecordingRegistrations : public oxinterprocessbase::IIpcCommandEndpoint {
 public:
  struct Registration {
    std::uint8_t commandClass;
    std::set<std::uint8_t> types;
    oxinterprocessbase::IpcCommandHandlerHandle handle;
  };
  void RegisterHandlerForCommandClass(std::uint8_t commandClass, const std::set<std::uint8_t>& commandTypes,
                                      const oxinterprocessbase::IpcCommandHandlerHandle& handle) override {
    // Appends in the order of the calls, which lets the test tell the two registrations apart by
    // index.
    made.push_back({commandClass, commandTypes, handle});
  }
  std::vector<Registration> made;
};

TEST(BackendRootQuickTest, TheRootAnswersItsServicesAndWarnsOutsideItsEditions) {
  // Edition 21 passes without a warning and edition 4 logs one, yet the root has to be built and
  // answer its services in both. The guard lives inside the loop, so the edition is put back after
  // each round.
  for (const std::uint32_t edition : {21u, 4u}) {
    SCOPED_TRACE(edition);
    EditionGuard guard(edition);
    LogCapture log;
    // Declared ahead of the dispatcher, the endpoint and the root pointer, so it is destroyed
    // after them.
    boost::asio::io_context io;
    const auto dispatcher = std::make_shared<InlineDispatcher>();
    const auto endpoint = std::make_shared<RecordingRegistrations>();
    oxmodellocator::ModelLocator::CreateBackendRoot(dispatcher, nullptr, io, endpoint);
    EXPECT_EQ(log.Contains(L"BackendRootQuick: must not be used in this edition", 400), edition == 4);
    // The test keeps its own reference to the root. Without it, the getters could not be asked
    // again once the shutdown has cleared the locator.
    const auto root =
        std::dynamic_pointer_cast<oxmodellocator::Detail::BackendRootQuick>(oxmodellocator::ModelLocator::GetBackendRoot());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetDispatcher(), dispatcher);
    EXPECT_NE(root->GetStrandDispatcher(), nullptr);
    // Both command handlers, registered at once for class 3 at one priority.
    const auto messages = root->GetMessageLayerCommandHandler();
    const auto invitations = root->GetInvitationCommandHandler();
    ASSERT_NE(messages, nullptr);
    ASSERT_NE(invitations, nullptr);
    ASSERT_EQ(endpoint->made.size(), 2u);
    EXPECT_EQ(endpoint->made[0].commandClass, 3);
    EXPECT_EQ(endpoint->made[0].types, (std::set<std::uint8_t>{31}));
    // Locking the recorded handle and comparing pointers shows that the very handler the root
    // hands out was registered, not another of the same kind.
    EXPECT_EQ(endpoint->made[0].handle.handler.lock(), messages);
    EXPECT_EQ(endpoint->made[1].commandClass, 3);
    // Type 31 is in both sets, so the two handlers share that command, and the equal priority
    // checked below puts neither ahead of the other.
    EXPECT_EQ(endpoint->made[1].types, (std::set<std::uint8_t>{31, 72}));
    EXPECT_EQ(endpoint->made[1].handle.handler.lock(), invitations);
    EXPECT_EQ(endpoint->made[0].handle.priority, endpoint->made[1].handle.priority);
    ASSERT_TRUE(static_cast<bool>(oxmodellocator::ModelLocator::GetUrlOpener()));
    // Clears the locator's root and URL opener; both are checked as set before this call, so the
    // checks after it show a real change.
    oxmodellocator::ModelLocator::ShutdownBackendRoot();
    EXPECT_EQ(oxmodellocator::ModelLocator::GetBackendRoot(), nullptr);
    EXPECT_FALSE(static_cast<bool>(oxmodellocator::ModelLocator::GetUrlOpener()));
    // The stop let the handlers go (the endpoint holds them weakly).
    EXPECT_EQ(root->GetMessageLayerCommandHandler(), nullptr);
    EXPECT_EQ(root->GetInvitationCommandHandler(), nullptr);
  }
}

TEST(BackendRootQuickTest, WithoutAnEndpointTheHandlersAreMadeAndTheRegistrationSaysSo) {
  LogCapture log;
  boost::asio::io_context io;
  // Built directly and not through the locator, so there is no process-wide root to shut down
  // here. With no endpoint to register at, the handlers are still created, and the failed
  // registration shows only in the log.
  oxmodellocator::Detail::BackendRootQuick root(std::make_shared<InlineDispatcher>(), std::make_shared<InlineDispatcher>(),
                                                nullptr, nullptr);
  EXPECT_NE(root.GetMessageLayerCommandHandler(), nullptr);
  EXPECT_NE(root.GetInvitationCommandHandler(), nullptr);
  EXPECT_TRUE(log.Contains(L"IpcCommandHandlerBase::RegisterForCommands: IPC was not initalized", 300));
}

}  // namespace

}  // namespace oxtest::startup_companions_test
