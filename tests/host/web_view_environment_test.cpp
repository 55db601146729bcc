/*
 * These tests pin down what the host passes to the engine when it makes a web view environment:
 * the browser's command line, the option values and the folder for user data. The first groups
 * call pure functions and compare whole strings, since a changed character would change the
 * browser's behaviour. The last group works on a real temporary directory and checks which folders
 * are made, with which permissions, and how a failure is worded.
 */
#include "host/web_view_environment.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdio>
#include <filesystem>
#include <random>

namespace valdenne::host {
namespace {

TEST(BrowserArgumentsTest, BuiltInTextIsExact) {
  EXPECT_EQ(BrowserArguments(config::WindowSpec{}),
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection"
            " --autoplay-policy=no-user-gesture-required");
}

TEST(BrowserArgumentsTest, ProxyIsAppendedByKind) {
  config::WindowSpec spec{.proxyUrl =
                              config::ProxyUrl{config::ProxyUrl::Kind::Http, "proxy.local", 3128}};
  EXPECT_TRUE(BrowserArguments(spec).ends_with(
      "--autoplay-policy=no-user-gesture-required --proxy-server=http://proxy.local:3128"));
  spec.proxyUrl = config::ProxyUrl{config::ProxyUrl::Kind::Socks5, "10.0.0.1", 1080};
  EXPECT_TRUE(BrowserArguments(spec).ends_with(" --proxy-server=socks5://10.0.0.1:1080"));
}

// Configured text is taken whole, so neither the built-in switches nor the proxy is added, even
// though this spec names one.
TEST(BrowserArgumentsTest, ConfiguredTextReplacesTheBuiltInOne) {
  const config::WindowSpec spec{
      .additionalBrowserArgs = "--lang=de",
      .proxyUrl = config::ProxyUrl{config::ProxyUrl::Kind::Http, "proxy.local", 3128}};
  EXPECT_EQ(BrowserArguments(spec), "--lang=de");
}

TEST(EnvironmentOptionsTest, CarriesLanguageTargetVersionAndScrollBars) {
  config::WindowSpec spec;
  spec.scrollBarStyle = config::ScrollBarStyle::FluentOverlay;
  EnvironmentOptions options = BuildEnvironmentOptions(spec, "de-DE");
  EXPECT_EQ(options.additionalBrowserArguments, BrowserArguments(spec));
  EXPECT_EQ(options.language, "de-DE");
  // The version comes from a build constant and not from the window's spec.
  EXPECT_EQ(options.targetCompatibleBrowserVersion, build::kWebView2TargetVersion);
  EXPECT_EQ(options.scrollBarStyle, config::ScrollBarStyle::FluentOverlay);
}

TEST(UserDataFolderTest, DefaultsToTheAppIdentifierUnderLocalAppData) {
  EXPECT_EQ(ChooseUserDataFolder(config::WindowSpec{}, "app.valdenne.mobile",
                                 std::string("/home/learner/.local/share")),
            "/home/learner/.local/share/app.valdenne.mobile");
}

// The directory is used as written, without the app identifier, and needs no known local data
// folder.
TEST(UserDataFolderTest, DataDirectoryWins) {
  const config::WindowSpec spec{.dataDirectory = "/srv/profile"};
  EXPECT_EQ(ChooseUserDataFolder(spec, "app.valdenne.mobile", std::string("/home/x")),
            "/srv/profile");
  EXPECT_EQ(ChooseUserDataFolder(spec, "app.valdenne.mobile", std::nullopt), "/srv/profile");
}

TEST(UserDataFolderTest, NoneWhenLocalAppDataIsUnknown) {
  EXPECT_EQ(ChooseUserDataFolder(config::WindowSpec{}, "app.valdenne.mobile", std::nullopt),
            std::nullopt);
}

// The suffix goes after the complete file name, so an extension stays: Valdenne.exe gives
// Valdenne.exe.WebView2.
TEST(UserDataFolderTest, EngineDefaultSitsBesideTheProgram) {
  EXPECT_EQ(DefaultUserDataFolder("/opt/valdenne/valdenne"), "/opt/valdenne/valdenne.WebView2");
  EXPECT_EQ(DefaultUserDataFolder("/opt/Val dénne/Valdenne.exe"),
            "/opt/Val dénne/Valdenne.exe.WebView2");
}

// Gives each test a randomly named directory of its own and removes it with its contents
// afterwards. create_directory returns false for a directory that already exists, so a name clash
// stops the test in SetUp.
class UserDataFolderCreationTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("valdenne-udf-" + std::to_string(std::random_device{}()));
    ASSERT_TRUE(std::filesystem::create_directory(root_));
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::filesystem::path root_;
};

TEST_F(UserDataFolderCreationTest, CreatesEveryMissingParentAndAcceptsAnExistingFolder) {
  const std::string folder = (root_ / "a" / "b" / "app.valdenne.mobile").string();
  ASSERT_TRUE(CreateUserDataFolder(folder).ok());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // The second call finds the folder in place and must succeed, as it does on each later start of
  // the program.
  EXPECT_TRUE(CreateUserDataFolder(folder).ok());
}

#ifndef _WIN32
// The profile and each parent the shell made are the user's alone, whatever the umask
// lets through; a folder that was there keeps its mode.
TEST_F(UserDataFolderCreationTest, FoldersItMakesAreTheUsersAlone) {
  namespace fs = std::filesystem;
  // With an empty mask, folders keep exactly the mode they were created with, so a mode that
  // relied on the mask would show up. The mask belongs to the whole process and is put back before
  // the first assertion that can leave the test.
  const mode_t umaskBefore = ::umask(0);
  // The root is opened to 0755, so that tightening it by mistake would change its mode and be
  // noticed.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                             fs::perms::group_exec | fs::perms::others_exec);
  const fs::perms rootBefore = fs::status(root_).permissions();
  Result<void> created = CreateUserDataFolder((root_ / "a" / "b" / "app.valdenne.mobile").string());
  ::umask(umaskBefore);
  ASSERT_TRUE(created.ok()) << created.error().message;
  for (const fs::path& made :
       {root_ / "a", root_ / "a" / "b", root_ / "a" / "b" / "app.valdenne.mobile"}) {
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << made;
  }
  EXPECT_EQ(fs::status(root_).permissions(), rootBefore);
}
#endif

TEST_F(UserDataFolderCreationTest, ParentThatIsAFileGivesTheFileSystemError) {
  // A regular file where a parent directory is needed makes creation fail for a privileged user
  // too, which a read-only directory would not.
  const std::filesystem::path file = root_ / "taken";
  std::FILE* handle = std::fopen(file.string().c_str(), "w");
  ASSERT_NE(handle, nullptr);
  std::fclose(handle);
  const std::string folder = (file / "app.valdenne.mobile").string();
  Result<void> created = CreateUserDataFolder(folder);
  ASSERT_FALSE(created.ok());
  // The system's own words for the failure, its code, and the folder.
  EXPECT_NE(created.error().message.find("(os error "), std::string::npos)
      << created.error().message;
  EXPECT_TRUE(created.error().message.ends_with(folder)) << created.error().message;
}

}  // namespace
}  // namespace valdenne::host
