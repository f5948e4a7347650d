// Files cross a remote-support session as a person runs it, in the world of
// DeviceSessions.h: oxpartner --upload and --download against the device
// whose user allowed the partner on the page.

#include "tests/app/DeviceSessions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/ChildProgram.h"
#include "tests/support/FileBytes.h"

namespace oxtest::device_sessions_test {

namespace {

// oxpartner in `partnerFolder` (a shell starts it there, as a person would),
// in remote support with `transfers` (--download down.bin: it fetches the
// device's down.bin into that folder).
std::unique_ptr<ChildProgram> DeviceSessionsFilesPartner(const std::filesystem::path& programs,
                                                         const std::string& address, const std::string& id,
                                                         const std::filesystem::path& partnerFolder,
                                                         const std::filesystem::path& errors,
                                                         const std::string& transfers = "--download down.bin") {
  const auto quoted = [](const std::filesystem::path& path) { return "'" + path.string() + "'"; };
  return std::make_unique<ChildProgram>(
      "/bin/sh",
      std::vector<std::string>{"-c", "cd " + quoted(partnerFolder) + " && exec " + quoted(programs / "oxpartner") +
                                          " --lab " + address + " --to '" + id + "' --remote-support " + transfers},
      errors);
}

// The partner's working folder below `home` (made, and returned) and the
// device's Documents/ holding down.bin with these bytes.
std::filesystem::path DeviceSessionsFilesPlaced(const std::filesystem::path& home, const std::string& bytes) {
  const std::filesystem::path partnerFolder = home / "partner-files";
  const std::filesystem::path documents = home / "device" / "Documents";
  std::filesystem::create_directories(partnerFolder);
  std::filesystem::create_directories(documents);
  std::ofstream(documents / "down.bin", std::ios::binary) << bytes;
  return partnerFolder;
}

}  // namespace

// The partner uploads a 1 MiB file, which lands in the device home's
// Documents/, and downloads one placed there, into its current directory;
// each side holds the other's bytes, and the partner prints both files with
// their CRC-32.
TEST_F(DeviceSessions, APartnerUploadsAndDownloadsFiles) {
  if (!NeedBrowser()) return;
  const std::string sent = RandomBytes(1 << 20, 105);
  const std::string placed = RandomBytes((1 << 20) + 17, 115);
  const std::filesystem::path partnerFolder = DeviceSessionsFilesPlaced(home, placed);
  const std::filesystem::path documents = home / "device" / "Documents";
  // The file to send lies in the partner's working folder, named as a person types it.
  std::ofstream(partnerFolder / "up.bin", std::ios::binary) << sent;
  // The partner downloads into its current directory: a shell starts it there.
  const std::unique_ptr<ChildProgram> partner = AllowedRemoteSupportPartner([&] {
    return DeviceSessionsFilesPartner(folder, address, id, partnerFolder, home / "partner.err",
                                      "--upload up.bin --download down.bin");
  });
  ASSERT_TRUE(partner);

  EXPECT_TRUE(partner->WaitForLine(std::regex("^" + SessionFileLine("uploaded", "up.bin", sent) + "$"), Limit()))
      << partner->Transcript();
  EXPECT_TRUE(
      partner->WaitForLine(std::regex("^" + SessionFileLine("downloaded", "down.bin", placed) + "$"), Limit()))
      << partner->Transcript();
  EXPECT_TRUE(partner->WaitForLine(std::regex("^remote support ended$"), Limit())) << partner->Transcript();
  EXPECT_EQ(partner->Wait(Limit()), std::optional<int>(0)) << partner->Transcript();
  EXPECT_TRUE(FileBytes(documents / "up.bin") == sent) << "the device's copy differs";
  EXPECT_TRUE(FileBytes(partnerFolder / "down.bin") == placed) << "the partner's copy differs";

  // The partner asked the device's meeting for nothing it refuses: no
  // subscription to a stream it is subscribed to already, none to the
  // device's private stream to it.
  device->Signal(SIGTERM);
  device->Wait(Limit());
  for (const auto& log : std::filesystem::recursive_directory_iterator(home / "device" / "Library" / "Logs")) {
    std::ifstream in(log.path());
    for (std::string line; std::getline(in, line);) {
      EXPECT_EQ(line.find("Could not add subscriber"), std::string::npos) << line;
      EXPECT_EQ(line.find("tried to register private stream"), std::string::npos) << line;
    }
  }
}

// The device goes while the partner waits for its download: the partner
// says so and ends at once (it waited for the transfer's own bound, ten
// minutes), without waiting for a teardown's answer from a session that is
// gone. The partial file stays for a later resume. (A device whose stop
// still ends the transfer first tells the partner so: the file was not
// written.)
TEST_F(DeviceSessions, APartnerWhoseDownloadTheDeviceEndsStopsAtOnce) {
  if (!NeedBrowser()) return;
  const std::filesystem::path partnerFolder = DeviceSessionsFilesPlaced(home, RandomBytes(std::size_t{32} << 20, 125));
  const std::unique_ptr<ChildProgram> partner = AllowedRemoteSupportPartner(
      [&] { return DeviceSessionsFilesPartner(folder, address, id, partnerFolder, home / "partner.err"); });
  ASSERT_TRUE(partner);
  ASSERT_TRUE(partner->WaitForLine(std::regex("^download started$"), Limit())) << partner->Transcript();
  device->Signal(SIGTERM);
  EXPECT_TRUE(partner->WaitForLine(
      std::regex("^refused: remote support stopped: (the download of down.bin stopped: the session ended|down.bin "
                 "was not written)$"),
      Limit()))
      << partner->Transcript();
  EXPECT_EQ(partner->Wait(Limit()), std::optional<int>(1)) << partner->Transcript();
  device->Wait(Limit());
}

// Under the profile "View and show" (the device's incoming profile type 2
// in its preferences) the partner gets no file transfer: the device starts
// no file-transfer module, the partner says so and stops, and nothing is
// listed or made on either side.
TEST_F(DeviceSessions, UnderViewAndShowThePartnerGetsNoFileTransfer) {
  if (!NeedBrowser()) return;
  const std::filesystem::path partnerFolder = DeviceSessionsFilesPlaced(home, RandomBytes(4096, 7));
  const std::filesystem::path documents = home / "device" / "Documents";
  std::filesystem::create_directories(PreferencesFile().parent_path());
  std::ofstream(PreferencesFile())
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n\t<key>AccessControl\\AC_Server_AccessControlType</key>\n"
         "\t<integer>2</integer>\n</dict>\n</plist>\n";

  const std::unique_ptr<ChildProgram> partner = AllowedRemoteSupportPartner(
      [&] { return DeviceSessionsFilesPartner(folder, address, id, partnerFolder, home / "partner.err"); });
  ASSERT_TRUE(partner);

  EXPECT_TRUE(partner->WaitForLine(
      std::regex("^refused: remote support stopped: the device started no file-transfer module$"), Limit()))
      << partner->Transcript();
  const std::optional<int> exit = partner->Wait(Limit());
  ASSERT_TRUE(exit) << partner->Transcript();
  EXPECT_NE(*exit, 0);
  EXPECT_EQ(partner->Transcript().find("download started"), std::string::npos) << partner->Transcript();
  EXPECT_FALSE(std::filesystem::exists(partnerFolder / "down.bin"));
  std::vector<std::filesystem::path> kept;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(documents)) kept.push_back(entry.path());
  EXPECT_EQ(kept, std::vector<std::filesystem::path>{documents / "down.bin"});
}

}  // namespace oxtest::device_sessions_test
