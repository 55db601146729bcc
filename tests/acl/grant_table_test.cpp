/*
 * Pins down how grants match window labels, page URLs and page origins. The label and URL tests
 * each run a table of pattern, subject and expected answer through one matcher, and the origin
 * test checks the step above, where a grant is local or remote before any pattern counts. The rows
 * that expect false matter as much as the others, since they mark where a pattern must stop.
 */
#include "acl/grant_table.h"

#include <gtest/gtest.h>

namespace valdenne::acl {
namespace {

struct MatchCase {
  const char* pattern;
  const char* subject;
  bool matches;
};

// Labels are compared whole and with case. A star may stand for nothing, so "win-*" takes "win-"
// but not "win", whose hyphen is missing, while ? needs exactly one character. The last row has
// many stars and a subject without the final "ad", which makes a matcher that retries every split
// do a great deal of work before it can say no.
TEST(LabelPatternTest, WildcardsAndLiterals) {
  const MatchCase cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "mai", false},
      {"", "", true},
      {"", "main", false},
      {"*", "", true},
      {"*", "any label at all", true},
      {"**", "x", true},
      {"win-*", "win-1", true},
      {"win-*", "win-", true},
      {"win-*", "win", false},
      {"*-side", "left-side", true},
      {"*-side", "left-side-", false},
      {"*a", "bbba", true},
      {"*a", "bbb", false},
      {"a*b*c", "abxbyc", true},
      {"a*b*c", "abxbyd", false},
      {"a*b*c", "ac", false},
      {"*-*", "a-b-c", true},
      {"ma?n", "main", true},
      {"ma?n", "man", false},
      {"ma?n", "maiin", false},
      {"?", "", false},
      {"?", "é", true},    // one character, two bytes
      {"??", "é", false},  // ? never splits a character
      {"?*", "日本", true},
      {"pré*", "préface", true},
      {"*ac*ac*ac*ac*ac*ac*ad", "acacacacacacacacacacacacacacacacacacacacacacacacac", false},
  };
  for (const MatchCase& c : cases) {
    // EXPECT lets the loop go on after a mismatch, so one run reports every wrong row, and the
    // message names the row.
    EXPECT_EQ(MatchesLabelPattern(c.pattern, c.subject), c.matches)
        << "pattern \"" << c.pattern << "\", label \"" << c.subject << "\"";
  }
}

// A host wildcard can cover several labels, as in a.b.example.com, but must not reach into the
// user info or the path. Scheme and host ignore case. A pattern without a port means the scheme's
// default, so :443 matches for https and :8443 does not, while ":*" takes any port.
TEST(UrlPatternTest, PartsAreMatchedSeparately) {
  // A pattern without a path accepts every path, but a lone "/" accepts just the root. Dot
  // segments are resolved first, so /docs/../admin counts as /admin. User info in the page's URL
  // is ignored, yet in a pattern it makes the pattern match nothing, as do a missing scheme, an
  // unclosed bracket or a bad port.
  const MatchCase cases[] = {
      {"https://*.example.com/*", "https://a.example.com/x", true},
      {"https://*.example.com/*", "https://a.b.example.com/", true},
      {"https://*.example.com/*", "https://a.example.com", true},
      {"https://*.example.com/*", "https://a.example.com:443/", true},
      {"https://*.example.com/*", "https://A.Example.COM/x", true},
      {"https://*.example.com/*", "https://example.com/", false},
      {"https://*.example.com/*", "https://evil.com/x.example.com/", false},
      {"https://*.example.com/*", "https://a.example.com@evil.com/", false},
      {"https://*.example.com/*", "https://a.example.com:8443/", false},
      {"https://*.example.com/*", "http://a.example.com/", false},
      {"https://example.com", "https://example.com", true},
      {"https://example.com", "https://example.com/deep/path?q=1#f", true},
      {"https://example.com", "https://example.com.evil.com/", false},
      {"https://example.com", "https://user:pw@example.com/", true},
      {"https://example.com:*", "https://example.com:8443/", true},
      {"https://example.com:*", "https://example.com/", true},
      {"https://example.com:8443", "https://example.com:8443/", true},
      {"https://example.com:8443", "https://example.com/", false},
      {"https://example.com:443", "https://example.com/", true},
      {"http*://example.com", "http://example.com/", true},
      {"http*://example.com", "https://example.com/", true},
      {"HTTPS://EXAMPLE.COM/*", "https://example.com/a", true},
      {"https://example.com/", "https://example.com", true},
      {"https://example.com/", "https://example.com/a", false},
      {"https://example.com/docs/*", "https://example.com/docs/a", true},
      {"https://example.com/docs/*", "https://example.com/docs/../admin", false},
      {"https://example.com/docs/*", "https://example.com/admin", false},
      {"https://example.com/docs/*", "https://example.com", false},
      {"https://example.com/docs/*", "https://example.com/docs/a?x=/admin", true},
      {"https://[::1]:8080/*", "https://[::1]:8080/x", true},
      {"https://[::1]:8080/*", "https://[::2]:8080/x", false},
      {"https://[::1", "https://[::1]/", false},
      {"https://user@example.com/*", "https://user@example.com/", false},
      {"example.com", "https://example.com/", false},
      {"https://example.com:99999", "https://example.com:99999/", false},
      {"https://example.com:8x", "https://example.com/", false},
      {"https://example.com", "not a url", false},
      {"https://example.com", "", false},
      {"*", "https://example.com/", false},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(MatchesUrlPattern(c.pattern, c.subject), c.matches)
        << "pattern \"" << c.pattern << "\", URL \"" << c.subject << "\"";
  }
}

TEST(GrantOriginTest, LocalAndRemoteNeverCross) {
  const PageOrigin local = PageOrigin::Local();
  const PageOrigin remote = PageOrigin::Remote("https://a.example.com/");
  EXPECT_TRUE(GrantOrigin::Local().Matches(local));
  EXPECT_FALSE(GrantOrigin::Local().Matches(remote));
  // Even the widest https pattern must not take in a local page: the kind of origin decides before
  // the pattern does.
  EXPECT_FALSE(GrantOrigin::Remote("https://*").Matches(local));
  EXPECT_TRUE(GrantOrigin::Remote("https://*").Matches(remote));
  // Being remote isn't enough either; the host still has to match.
  EXPECT_FALSE(GrantOrigin::Remote("https://b.example.com").Matches(remote));
}

}  // namespace
}  // namespace valdenne::acl
