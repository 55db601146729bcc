/*
 * Tests how a browser is chosen: reading versions from browser output and package records,
 * comparing them, and searching folders and candidates. The search tests use shell scripts that
 * print a version line, placed in a temporary folder that is made before and removed after each
 * test. Inputs supplies a closed set of search inputs, and each test adds the folders, candidates
 * or package database it needs. Scripts that leave a mark when run show whether FindBrowser
 * started a browser or took the version from the package database.
 */
#include "host/chromium/browser_discovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace valdenne::host::chromium {
namespace {

// A version needs at least two numbers joined by single dots and standing alone. So "12" has too
// few parts, "v1.2" is stuck to a letter, "1..2" has an empty part and "3.4." ends in a dot; none
// of them counts.
TEST(VersionTest, ParsesTheVersionLinesBrowsersPrint) {
  struct Case {
    const char* output;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"Chromium 156.0.8078.149 built on Debian GNU/Linux 12 (bookworm)\n", "156.0.8078.149"},
      {"Google Chrome 143.0.7499.40 \n", "143.0.7499.40"},
      {"Microsoft Edge 143.0.3650.58 beta", "143.0.3650.58"},
      {"Chromium 12\n", std::nullopt},
      {"no version here", std::nullopt},
      {"Browser v1.2 1..2 3.4.", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseVersionOutput(c.output), c.version) << c.output;
}

// The epoch before the colon and the revision after the hyphen are dropped:
// "1:85.0.4183.83-0ubuntu2" leaves "85.0.4183.83". "snap1-1" leaves "snap1", which is no dotted
// number, so there is no version.
TEST(VersionTest, TakesTheUpstreamPartOfPackageVersions) {
  struct Case {
    const char* packageVersion;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"156.0.8078.149-1~deb12u1", "156.0.8078.149"},
      {"1:156.0.8078.149-1~deb12u1", "156.0.8078.149"},
      {"143.0.7499.40-1", "143.0.7499.40"},
      {"143.0.3650.58", "143.0.3650.58"},
      {"1:85.0.4183.83-0ubuntu2", "85.0.4183.83"},
      {"snap1-1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpstreamVersion(c.packageVersion), c.version) << c.packageVersion;
  }
}

TEST(VersionTest, ComparesPartByPartAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"143.0.3650.58", "143.0.3650.58", 0},  {"156.0.8078.149", "143.0.3650.58", 1},
      {"143.0.3650.57", "143.0.3650.58", -1}, {"143.0.3650.100", "143.0.3650.58", 1},
      {"143.1", "143.0.3650.58", 1},          {"143", "143.0.0.0", 0},
      {"99.9.9999.999", "143.0.3650.58", -1}, {"143.0.3650", "143.0.3650.58", -1},
  };
  for (const Case& c : cases) {
    int result = CompareVersions(c.a, c.b);
    // Reduces the result to -1, 0 or 1, so the test relies on its sign and not on its size.
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, and equal versions must stay at 0.
    EXPECT_EQ((CompareVersions(c.b, c.a) > 0) - (CompareVersions(c.b, c.a) < 0), -c.sign);
  }
}

// A folder of fake browsers: shell scripts that print a version line.
class FakeBrowsers : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep runs that happen at the same time out of each other's
    // folders.
    root_ = std::filesystem::temp_directory_path() /
            ("valdenne-discovery-" + std::to_string(::getpid()) + "-" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string Browser(const std::string& folder, const std::string& name,
                      const std::string& script) {
    std::filesystem::path dir = root_ / folder;
    std::filesystem::create_directories(dir);
    std::filesystem::path path = dir / name;
    // The temporary stream closes at the end of this statement. That matters because Linux refuses
    // to execute a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    ::chmod(path.c_str(), 0755);
    return path.string();
  }

  DiscoveryInputs Inputs(std::map<std::string, std::string> environment = {}) {
    DiscoveryInputs inputs;
    // The map is captured by value, because the lookup is called after Inputs has returned and its
    // parameter is gone.
    inputs.environment = [environment](std::string_view name) -> std::optional<std::string> {
      auto found = environment.find(std::string(name));
      if (found == environment.end()) return std::nullopt;
      return found->second;
    };
    inputs.minimumVersion = "143.0.3650.58";
    // Starts with no candidates, so a browser installed on the test machine can't decide the
    // result.
    inputs.candidates = {};
    return inputs;
  }

  // A package database in which `package` lists `files`, with the given status lines.
  std::string Database(const std::string& package, const std::vector<std::string>& files,
                       const std::string& status, const std::string& version) {
    std::filesystem::path db = root_ / "dpkg";
    std::filesystem::create_directories(db / "info");
    // This stream closes when the function returns, so the file list is complete before a test
    // hands the folder to FindBrowser.
    std::ofstream list(db / "info" / (package + ".list"));
    list << "/.\n/usr\n";
    for (const std::string& file : files) list << file << "\n";
    // The first record's name begins with "chromium" on purpose: a lookup that matched only the
    // start of a name would read version 1.0-1 from it.
    std::ofstream(db / "status") << "Package: chromium-l10n\nStatus: install ok installed\n"
                                 << "Version: 1.0-1\n\n"
                                 << "Package: " << package << "\nStatus: " << status
                                 << "\nPriority: optional\nVersion: " << version
                                 << "\nDescription: web browser\n\n";
    return db.string();
  }

  // A browser that leaves a mark when it is started.
  std::string MarkingBrowser(const std::string& folder, const std::string& version) {
    return Browser(folder, "chromium",
                   "touch '" + (root_ / "started").string() + "'; echo 'Chromium " + version + "'");
  }
  // The mark stays until root_ is cleared, so a test that checks several cases has to clear it
  // between them.
  bool Started() const { return std::filesystem::exists(root_ / "started"); }

  std::filesystem::path root_;
};

TEST_F(FakeBrowsers, ExplicitFolderWinsAndIsFinal) {
  Browser("given", "chromium", "echo 'Chromium 150.0.1.2 built on test'");
  std::string fallback = Browser("installed", "chromium", "echo 'Chromium 160.0.0.1'");

  // Both the environment folder and the candidate list lead to version 160, which is newer.
  // Getting 150 therefore shows that the explicit folder beat both, and not that the highest
  // version won.
  DiscoveryInputs inputs = Inputs({{kBrowserFolderVariable, (root_ / "installed").string()}});
  inputs.browserExecutableFolder = (root_ / "given").string();
  inputs.candidates = {fallback};
  Result<BrowserInstallation> found = FindBrowser(inputs);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->executable, (root_ / "given" / "chromium").string());
  EXPECT_EQ(found->version, "150.0.1.2");

  // An explicit folder without a usable browser doesn't fall back to installed ones.
  inputs.browserExecutableFolder = (root_ / "empty").string();
  Result<BrowserInstallation> missing = FindBrowser(inputs);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("empty"), std::string::npos);
}

TEST_F(FakeBrowsers, EnvironmentFolderIsUsedWithoutAnExplicitOne) {
  // This version equals the minimum exactly, so the test also shows that the minimum itself is
  // accepted.
  Browser("env", "google-chrome", "echo 'Google Chrome 143.0.3650.58'");
  Result<BrowserInstallation> found =
      FindBrowser(Inputs({{kBrowserFolderVariable, (root_ / "env").string()}}));
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->version, "143.0.3650.58");
}

TEST_F(FakeBrowsers, OldFailingOrSilentBrowsersCountAsMissing) {
  std::string old = Browser("a", "chromium", "echo 'Chromium 120.0.6099.0'");
  std::string failing = Browser("b", "chromium", "echo 'Chromium 150.0.0.0'; exit 3");
  std::string silent = Browser("c", "chromium", "echo 'nothing to see'");
  std::string good = Browser("d", "microsoft-edge", "echo 'Microsoft Edge 144.0.1.1'");

  DiscoveryInputs inputs = Inputs();
  // The search has to pass a missing path, a version that is too old, a browser that prints a good
  // version but exits with 3, and one that prints no version, before it reaches the usable one.
  inputs.candidates = {(root_ / "nowhere").string(), old, failing, silent, good};
  Result<BrowserInstallation> found = FindBrowser(inputs);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->executable, good);

  inputs.candidates = {old, failing, silent};
  Result<BrowserInstallation> missing = FindBrowser(inputs);
  ASSERT_FALSE(missing);
  // With no usable browser left, the error must still say why the old one was refused, giving both
  // versions.
  EXPECT_NE(missing.error().message.find("120.0.6099.0 is older than 143.0.3650.58"),
            std::string::npos)
      << missing.error().message;

  inputs.candidates = {};
  EXPECT_FALSE(FindBrowser(inputs));
}

TEST_F(FakeBrowsers, AHangingBrowserIsGivenUp) {
  std::string hanging = Browser("h", "chromium", "sleep 30");
  DiscoveryInputs inputs = Inputs();
  inputs.candidates = {hanging};
  // The script sleeps for 30 seconds, so only this 300 ms limit can end the search early.
  inputs.versionTimeout = std::chrono::milliseconds(300);
  Result<BrowserInstallation> found = FindBrowser(inputs);
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().message.find("did not finish"), std::string::npos);
}

TEST_F(FakeBrowsers, APackagedBrowserIsNotStartedForItsVersion) {
  std::string browser = MarkingBrowser("packaged", "151.0.0.1");
  std::string link = (root_ / "link").string();
  std::filesystem::create_symlink(browser, link);
  DiscoveryInputs inputs = Inputs();
  inputs.packageDatabase = Database("chromium", {"/usr/bin/other", browser}, "install ok installed",
                                    "1:156.0.8078.149-1~deb12u1");
  // The link's own path isn't in the package's file list, so it has to be resolved before the
  // lookup. The result still names the path that was given.
  for (const std::string& found_as : {browser, link}) {
    inputs.candidates = {found_as};
    Result<BrowserInstallation> found = FindBrowser(inputs);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->executable, found_as);
    EXPECT_EQ(found->version, "156.0.8078.149");
  }
  EXPECT_FALSE(Started());

  // The package's version counts like the browser's own answer.
  inputs.minimumVersion = "157";
  inputs.candidates = {browser};
  Result<BrowserInstallation> old = FindBrowser(inputs);
  ASSERT_FALSE(old);
  EXPECT_NE(old.error().message.find("156.0.8078.149 is older than 157"), std::string::npos)
      << old.error().message;
  EXPECT_FALSE(Started());
}

TEST_F(FakeBrowsers, TheBrowserAnswersWhenItsPackageCanNotVouchForIt) {
  struct Case {
    const char* what;
    std::string package;
    bool listed;
    std::string status;
    std::string version;
  };
  const Case cases[] = {
      {"package half removed", "chromium", true, "deinstall ok config-files", "156.0.1.1-1"},
      {"file of no package", "chromium", false, "install ok installed", "156.0.1.1-1"},
      // Ubuntu's chromium-browser package only launches a snap.
      {"launcher package", "chromium-browser", true, "install ok installed", "1:85.0.1.1-1"},
      {"version of no browser", "chromium", true, "install ok installed", "snapshot-1"},
  };
  for (const Case& c : cases) {
    // Clears the previous case's mark and database; a mark left behind would make Started() true
    // without this case's browser having run.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    std::string browser = MarkingBrowser("b", "150.0.0.2");
    DiscoveryInputs inputs = Inputs();
    inputs.candidates = {browser};
    inputs.packageDatabase = Database(
        c.package, c.listed ? std::vector<std::string>{browser} : std::vector<std::string>{},
        c.status, c.version);
    Result<BrowserInstallation> found = FindBrowser(inputs);
    ASSERT_TRUE(found) << c.what << ": " << found.error().message;
    EXPECT_EQ(found->version, "150.0.0.2") << c.what;
    EXPECT_TRUE(Started()) << c.what;
  }
}

}  // namespace
}  // namespace valdenne::host::chromium
