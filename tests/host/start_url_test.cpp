/*
 * Checks how a configured start location becomes the address a web view opens, and which local
 * origins stand for the IPC and asset schemes. One table feeds a parameterised test: each row
 * pairs a location with a base, and ResolveStartUrl has to return exactly the expected text.
 * Relative paths depend on the base, while external and custom-scheme addresses come back
 * unchanged. The scheme origins are checked apart from the table.
 */
#include "host/start_url.h"

#include <gtest/gtest.h>

#include <boost/url/url.hpp>

namespace valdenne::host {
namespace {

struct StartUrlCase {
  const char* name;
  config::StartLocation location;
  const char* base;
  const char* expected;
};

class StartUrlTest : public testing::TestWithParam<StartUrlCase> {};

TEST_P(StartUrlTest, ResolvesAgainstTheBase) {
  const StartUrlCase& c = GetParam();
  Result<std::string> url = ResolveStartUrl(c.location, boost::urls::url(c.base));
  // Stops the test on an error, because the next line dereferences the result and needs a value
  // there.
  ASSERT_TRUE(url.ok()) << url.error().message;
  EXPECT_EQ(*url, c.expected);
}

// The lambda at the end turns row names into test names, so they must be unique and made of
// letters and digits. A bare index.html collapses into the base, but index.html?x=1 stays in the
// path. Against /learn/, ../x.html climbs one level and gives /x.html.
INSTANTIATE_TEST_SUITE_P(
    Table, StartUrlTest,
    testing::Values(
        // The origin itself, exactly as configured: no "index.html" appended.
        StartUrlCase{"IndexIsTheOrigin", config::AppRelativePath{"index.html"},
                     "https://app.valdenne.com/", "https://app.valdenne.com/"},
        StartUrlCase{"IndexKeepsABasePath", config::AppRelativePath{"index.html"},
                     "https://app.valdenne.com/learn/", "https://app.valdenne.com/learn/"},
        StartUrlCase{"NestedPathIsJoined", config::AppRelativePath{"a/b.html"},
                     "https://app.valdenne.com/", "https://app.valdenne.com/a/b.html"},
        StartUrlCase{"JoinedUnderABasePath", config::AppRelativePath{"a/b.html"},
                     "https://app.valdenne.com/learn/", "https://app.valdenne.com/learn/a/b.html"},
        StartUrlCase{"DotSegmentsResolve", config::AppRelativePath{"../x.html"},
                     "https://app.valdenne.com/learn/", "https://app.valdenne.com/x.html"},
        StartUrlCase{"QueryIsKept", config::AppRelativePath{"index.html?x=1"},
                     "https://app.valdenne.com/", "https://app.valdenne.com/index.html?x=1"},
        StartUrlCase{"ExternalUnchanged", config::ExternalUrl{"https://elsewhere.example/p?q#f"},
                     "https://app.valdenne.com/", "https://elsewhere.example/p?q#f"},
        StartUrlCase{"CustomSchemeUnchanged", config::CustomSchemeUrl{"http://truss.localhost/a"},
                     "https://app.valdenne.com/", "http://truss.localhost/a"}),
    [](const testing::TestParamInfo<StartUrlCase>& info) { return info.param.name; });

TEST(SchemeOriginTest, FollowsTheWindowsSchemeChoice) {
  config::WindowSpec spec;
  EXPECT_EQ(SchemeOrigin(spec, kIpcScheme), "http://ipc.localhost/");
  EXPECT_EQ(SchemeOrigin(spec, kAssetScheme), "http://truss.localhost/");
  // Flipping the flag on the same spec changes http to https and leaves the host name as it was.
  spec.useHttpsScheme = true;
  EXPECT_EQ(SchemeOrigin(spec, kIpcScheme), "https://ipc.localhost/");
}

}  // namespace
}  // namespace valdenne::host
