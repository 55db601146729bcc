#include "acl/page_origin.h"

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>
#include <optional>
#include <string>

#include "acl/url_origin.h"

namespace valdenne::acl {
namespace {

const std::optional<boost::urls::url> kFrontendOrigin =
    boost::urls::url(*boost::urls::parse_absolute_uri("https://app.valdenne.com/"));

PageOrigin Classify(std::string_view pageUrl,
                    const std::optional<boost::urls::url>& frontendOrigin = kFrontendOrigin,
                    const ExtraSchemeTable& extraSchemes = ExtraSchemeTable()) {
  auto parsed = boost::urls::parse_uri_reference(pageUrl);
  EXPECT_TRUE(parsed) << "test URL does not parse: " << pageUrl;
  return ClassifyPageOrigin(parsed ? *parsed : boost::urls::url_view(), frontendOrigin,
                            extraSchemes);
}

struct Case {
  const char* url;
  PageOrigin::Kind expected;
  const char* why;
};

constexpr auto kLocal = PageOrigin::Kind::Local;
constexpr auto kRemote = PageOrigin::Kind::Remote;

TEST(ClassifyPageOriginTest, SiteAndInternalOriginAreLocalEverythingElseRemote) {
  const Case cases[] = {
      {"https://app.valdenne.com", kLocal, "origin as the Origin header sends it"},
      {"https://app.valdenne.com/", kLocal, "the origin itself"},
      {"https://app.valdenne.com/courses/42/lesson?step=3#notes", kLocal, "deep link"},
      {"https://app.valdenne.com:443/x", kLocal, "explicit default port"},
      {"https://app.valdenne.com:/x", kLocal, "empty port is no port"},
      {"https://APP.Valdenne.COM/", kLocal, "host names are case-insensitive"},
      {"HTTPS://app.valdenne.com/", kLocal, "schemes are case-insensitive"},
      {"https://learner:secret@app.valdenne.com/", kLocal, "user info is not compared"},
      {"http://app.valdenne.com/", kRemote, "same host over http"},
      {"https://app.valdenne.com:8443/", kRemote, "other port"},
      {"https://app.valdenne.com:80/", kRemote, "http's default port on https"},
      {"https://app.valdenne.com:99999/", kRemote, "port out of range"},
      {"https://accounts.example.com/signin", kRemote, "other host"},
      {"https://valdenne.com/", kRemote, "parent domain"},
      {"https://evil.app.valdenne.com/", kRemote, "subdomain"},
      {"https://app.valdenne.com.evil.com/", kRemote, "suffix attack"},
      {"https://app.valdenne.com@evil.com/", kRemote, "site as user info"},
      {"wss://app.valdenne.com/", kRemote, "other scheme"},
      {"about:blank", kRemote, "blank page"},
      {"data:text/html,hi", kRemote, "data URL"},
      {"file:///C:/Users/learner/page.html", kRemote, "file URL"},
      {"http://truss.localhost/", kLocal, "internal origin over http"},
      {"https://truss.localhost/", kLocal, "internal origin over https"},
      {"http://truss.localhost:1234/x?y", kLocal, "internal origin, any port"},
      {"https://truss.localhost:8443", kLocal, "internal origin, https, any port"},
      {"http://TRUSS.localhost/", kLocal, "internal host in upper case"},
      {"ws://truss.localhost/", kRemote, "internal host on another scheme"},
      {"http://evil.truss.localhost/", kRemote, "name below the internal host"},
      {"http://x.localhost/", kRemote, "unregistered extra scheme"},
      {"http://localhost/", kRemote, "plain localhost"},
      {"http://127.0.0.1/", kRemote, "IPv4 host"},
      {"http://[::1]/", kRemote, "IPv6 host"},
      {"https://[::1]:443/", kRemote, "IPv6 host, https"},
      {"", kRemote, "empty"},
      {"//app.valdenne.com/", kRemote, "no scheme"},
      {"app.valdenne.com", kRemote, "bare host"},
      {"https:app.valdenne.com", kRemote, "no authority"},
      {"https://", kRemote, "no host"},
  };
  for (const Case& c : cases) {
    PageOrigin origin = Classify(c.url);
    EXPECT_EQ(origin.kind(), c.expected) << c.url << " (" << c.why << ")";
    if (origin.kind() == kRemote) {
      EXPECT_EQ(origin.url(), c.url);
    }
  }
}

TEST(ClassifyPageOriginTest, WithoutFrontendOriginOnlyTheInternalOriginIsLocal) {
  EXPECT_EQ(Classify("https://app.valdenne.com/", std::nullopt).kind(), kRemote);
  EXPECT_EQ(Classify("http://truss.localhost/", std::nullopt).kind(), kLocal);
  EXPECT_EQ(Classify("https://truss.localhost:9/", std::nullopt).kind(), kLocal);
}

TEST(ClassifyPageOriginTest, RegisteredExtraSchemesMakeTheirLocalhostNamesLocal) {
  ExtraSchemeTable extra;
  extra.Add("media");
  EXPECT_TRUE(extra.Contains("media"));
  EXPECT_FALSE(extra.Contains("other"));

  const Case cases[] = {
      {"http://media.localhost/a.png", kLocal, "registered scheme over http"},
      {"https://media.localhost/", kLocal, "registered scheme over https"},
      {"http://MEDIA.localhost/", kLocal, "host in upper case"},
      {"ftp://media.localhost/", kRemote, "not http or https"},
      {"http://other.localhost/", kRemote, "unregistered scheme"},
      {"http://x.media.localhost/", kRemote, "name below it"},
      {"http://.localhost/", kRemote, "nothing before the suffix"},
      {"http://medialocalhost/", kRemote, "no dot"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Classify(c.url, kFrontendOrigin, extra).kind(), c.expected)
        << c.url << " (" << c.why << ")";
  }
}

TEST(ClassifyPageOriginTest, OneClassifierServesManyPages) {
  ExtraSchemeTable extra;
  const OriginClassifier classifier(kFrontendOrigin, extra);
  for (const char* url :
       {"https://app.valdenne.com", "http://truss.localhost/", "http://a.localhost/"}) {
    EXPECT_EQ(classifier.Classify(*boost::urls::parse_uri(url)).kind(),
              Classify(url, kFrontendOrigin, extra).kind())
        << url;
  }
  extra.Add("a");  // the table is read at each call, not copied
  EXPECT_EQ(classifier.Classify(*boost::urls::parse_uri("http://a.localhost/")).kind(), kLocal);

  // A base that pages can't be written relative to makes only the internal origin local.
  for (const char* base : {"https:app.valdenne.com", "https://app.valdenne.com:99999/"}) {
    const OriginClassifier odd(boost::urls::url(*boost::urls::parse_uri(base)), extra);
    EXPECT_EQ(odd.Classify(*boost::urls::parse_uri("https://app.valdenne.com/")).kind(), kRemote)
        << base;
    EXPECT_EQ(odd.Classify(*boost::urls::parse_uri("http://truss.localhost/")).kind(), kLocal);
  }
}

TEST(ReadPageUrlTest, BrowserUrlsAreReadWithTheirOriginUnchanged) {
  const struct {
    const char* text;
    const char* origin;  // nullptr: no URL
    PageOrigin::Kind kind;
  } cases[] = {
      {"https://app.valdenne.com/search?q=a|b", "https://app.valdenne.com", kLocal},
      {"https://app.valdenne.com/a^b/{c}/`d`", "https://app.valdenne.com", kLocal},
      {"https://app.valdenne.com/100%/done?p=5%", "https://app.valdenne.com", kLocal},
      {"https://app.valdenne.com/x#one#two", "https://app.valdenne.com", kLocal},
      {"https://app.valdenne.com/list[1]?a[]=2", "https://app.valdenne.com", kLocal},
      {"https://app.valdenne.com/caf\xC3\xA9 bar", "https://app.valdenne.com", kLocal},
      {"https://a{b}.example:8443/x", "https://a%7Bb%7D.example:8443", kRemote},
      {"https://a`b.example", "https://a%60b.example", kRemote},
      {"data:text/html,<p>hi</p>", "data:", kRemote},
      {"null", nullptr, kRemote},
      {"", nullptr, kRemote},
      {"https://a b.example/", nullptr, kRemote},
      {"https://a|b.example/", nullptr, kRemote},
      {"https://a%zz.example/", nullptr, kRemote},
      {"no scheme here", nullptr, kRemote},
  };
  for (const auto& c : cases) {
    std::shared_ptr<const boost::urls::url> storage;
    std::optional<boost::urls::url_view> url = ReadPageUrl(c.text, storage);
    if (c.origin == nullptr) {
      EXPECT_FALSE(url) << c.text;
      continue;
    }
    ASSERT_TRUE(url) << c.text;
    std::string origin = std::string(url->scheme()) + ":";
    if (url->has_authority()) origin += "//" + std::string(url->encoded_authority());
    EXPECT_EQ(origin, c.origin) << c.text;
    EXPECT_EQ(ClassifyPageOrigin(*url, kFrontendOrigin, ExtraSchemeTable()).kind(), c.kind)
        << c.text;
  }
  // A URL that needs nothing is read in place.
  std::shared_ptr<const boost::urls::url> storage;
  const std::string_view plain = "https://app.valdenne.com/x?y=1";
  ASSERT_TRUE(ReadPageUrl(plain, storage));
  EXPECT_EQ(ReadPageUrl(plain, storage)->buffer().data(), plain.data());
  EXPECT_EQ(storage, nullptr);
}

// HasOrigin is the copying comparison without the copies.
TEST(UrlOriginTest, HasOriginAgreesWithReadingTheOrigin) {
  const char* const origins[] = {"https://app.valdenne.com/", "http://truss.localhost:8080/",
                                 "http://[::1]/", "https://127.0.0.1:443/", "ftp://files.example/"};
  const char* const urls[] = {"https://app.valdenne.com",
                              "HTTPS://App.Valdenne.Com:443",
                              "https://app.valdenne.com:",
                              "https://app.valdenne.com:0443/",
                              "https://app.valdenne.com:444/",
                              "https://app.valdenne.com:99999/",
                              "https://%61pp.valdenne.com/",
                              "https://%41PP.valdenne.com:443/",
                              "https://app%2Evaldenne.com/",
                              "http://app.valdenne.com/",
                              "http://truss.localhost:8080",
                              "http://TRUSS.localhost:08080/x",
                              "http://truss.localhost/",
                              "http://[::1]:80/",
                              "http://[0:0::1]/",
                              "https://127.0.0.1/",
                              "https://127.0.0.1:8443/",
                              "ftp://files.example:21/",
                              "ftp://files.example:0/",
                              "mailto:someone@app.valdenne.com",
                              "https://user:pw@app.valdenne.com/"};
  for (const char* originText : origins) {
    std::optional<UrlOrigin> origin = ReadUrlOrigin(*boost::urls::parse_uri(originText));
    ASSERT_TRUE(origin) << originText;
    for (const char* url : urls) {
      boost::urls::url_view view = *boost::urls::parse_uri(url);
      std::optional<UrlOrigin> read = ReadUrlOrigin(view);
      EXPECT_EQ(HasOrigin(view, *origin), read && *read == *origin) << url << " vs " << originText;
    }
  }
}

}  // namespace
}  // namespace valdenne::acl
