#include "platform/foundation/url.hpp"

#include <gtest/gtest.h>

#include <optional>

#include <string>
#include <vector>

namespace platform {
namespace {

TEST(NSURLTest, SplitsTheParts) {
  auto url = NSURL::URLWithString("https://user@Vurle.app:8443/terms/a%20b/?x=1#top");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->host(), "Vurle.app");  // as written: hosts are compared case-sensitively
  EXPECT_EQ(url->path(), "/terms/a b/");
  EXPECT_EQ(url->query(), "x=1");
  EXPECT_EQ(url->fragment(), "top");

  auto bare = NSURL::URLWithString("https://vurle.app");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->path(), "");
  EXPECT_FALSE(bare->query().has_value());
  EXPECT_FALSE(bare->fragment().has_value());
  // An empty query is still a query.
  EXPECT_EQ(NSURL::URLWithString("https://vurle.app/terms?")->query(), "");

  auto mail = NSURL::URLWithString("mailto:hello@vurle.app");
  ASSERT_TRUE(mail.has_value());
  EXPECT_EQ(mail->scheme(), "mailto");
  EXPECT_FALSE(mail->host().has_value());
  EXPECT_EQ(mail->path(), "hello@vurle.app");

  EXPECT_EQ(NSURL::URLWithString("http://[::1]:80/")->host(), "::1");
  EXPECT_FALSE(NSURL::URLWithString("relative/path")->scheme().has_value());
}

// User, password and port as the platform reads them: present only when
// written, an empty port counting as none.
TEST(NSURLTest, ReadsUserPasswordAndPort) {
  struct Case {
    const char* text;
    std::optional<std::string> user, password;
    std::optional<int> port;
    std::optional<std::string> host;
  };
  const std::vector<Case> cases = {
      {"https://vurle.app/appcast.xml", std::nullopt, std::nullopt, std::nullopt, "vurle.app"},
      {"https://a%40b:p%3Aw@vurle.app:443/", "a@b", "p:w", 443, "vurle.app"},
      {"https://@vurle.app/", "", std::nullopt, std::nullopt, "vurle.app"},
      {"https://u:@vurle.app:/", "u", "", std::nullopt, "vurle.app"},
      {"https://vurle.app:0/", std::nullopt, std::nullopt, 0, "vurle.app"},
      {"https://vurle.app:99999999999999/", std::nullopt, std::nullopt, 2147483647, "vurle.app"},
      {"http://[::1]:8080/", std::nullopt, std::nullopt, 8080, "::1"},
      {"http://[::1]/", std::nullopt, std::nullopt, std::nullopt, "::1"},
      {"mailto:hello@vurle.app", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = NSURL::URLWithString(c.text);
    ASSERT_TRUE(url.has_value()) << c.text;
    EXPECT_EQ(url->user(), c.user) << c.text;
    EXPECT_EQ(url->password(), c.password) << c.text;
    EXPECT_EQ(url->port(), c.port) << c.text;
    EXPECT_EQ(url->host(), c.host) << c.text;
  }
}

TEST(NSURLTest, RejectsTextThatIsNotAURL) {
  for (const std::string& text : std::vector<std::string>{"", "https://vurle.app/a b", "https://vurle.app/%zz", "https://vurle.app/%4", "1http://x", "ht tp://x",
        "https://x/#a#b", "https://x/\x01", "https://x:8o/", "https://x/[a]", std::string("https://x/\0a", 12),
        std::string("\0", 1)}) {
    EXPECT_FALSE(NSURL::URLWithString(text).has_value()) << text;
  }
}

TEST(NSURLTest, AppendsPathComponents) {
  auto root = *NSURL::URLWithString("https://vurle.app/");
  EXPECT_EQ(root.URLByAppendingPathComponent("privacy/").absoluteString(), "https://vurle.app/privacy/");
  auto bare = *NSURL::URLWithString("https://vurle.app");
  EXPECT_EQ(bare.URLByAppendingPathComponent("terms/").absoluteString(), "https://vurle.app/terms/");
  auto withQuery = *NSURL::URLWithString("https://vurle.app/docs?lang=en");
  EXPECT_EQ(withQuery.URLByAppendingPathComponent("a b").absoluteString(), "https://vurle.app/docs/a%20b?lang=en");
}

// Whatever the base and the component, the text built reads back as the same
// URL, with the component's characters in its decoded path.
TEST(NSURLTest, AppendedComponentsReadBackAsTheSameURL) {
  struct Case {
    const char* base;
    std::string component;
    const char* text;
    const char* path;
  } cases[] = {
      {"/", "/x", "/%2Fx", "//x"},
      {"a:", "//x", "a:/%2Fx", "//x"},
      {"https://vurle.app/", "/x", "https://vurle.app//x", "//x"},
      {"?q", "x:y/b:c", "x%3Ay/b:c?q", "x:y/b:c"},
      {"#f", ":", "%3A#f", ":"},
      {"s:?q", "x:y", "s:x:y?q", "x:y"},
      {"rel", "x:y", "rel/x:y", "rel/x:y"},
      {"https://vurle.app", "a?b#c%d e", "https://vurle.app/a%3Fb%23c%25d%20e", "/a?b#c%d e"},
      {"https://vurle.app/", std::string("a\0b", 3), "https://vurle.app/a%00b", nullptr},
  };
  for (const auto& c : cases) {
    const auto built = NSURL::URLWithString(c.base)->URLByAppendingPathComponent(c.component);
    EXPECT_EQ(built.absoluteString(), c.text) << c.base;
    EXPECT_EQ(built.path(), c.path ? std::string(c.path) : "/" + c.component) << c.base;
    const auto read = NSURL::URLWithString(built.absoluteString());
    ASSERT_TRUE(read.has_value()) << c.text;
    EXPECT_EQ(read->scheme(), built.scheme()) << c.text;
    EXPECT_EQ(read->host(), built.host()) << c.text;
    EXPECT_EQ(read->path(), built.path()) << c.text;
    EXPECT_EQ(read->query(), built.query()) << c.text;
    EXPECT_EQ(read->fragment(), built.fragment()) << c.text;
  }
}

TEST(NSURLTest, FileURLsRoundTripTheirPath) {
  auto file = NSURL::fileURLWithPath("/tmp/a b/EULA#1.json");
  EXPECT_TRUE(file.isFileURL());
  EXPECT_EQ(file.absoluteString(), "file:///tmp/a%20b/EULA%231.json");
  EXPECT_EQ(file.path(), "/tmp/a b/EULA#1.json");
  EXPECT_FALSE(file.fragment().has_value());
  EXPECT_EQ(NSURL::URLWithString(file.absoluteString())->path(), file.path());
}

}  // namespace
}  // namespace platform
