/*
 * Checks which addresses the host may contact and how a refusal is worded. The first two tests ask
 * the rule directly, with a parsed address or with a scheme and a host. The last goes through
 * request preparation, where parse errors and refusals both come out as text.
 */
#include "api/allowance.hpp"

#include <gtest/gtest.h>

#include "api/client.hpp"
#include "api/request.hpp"

namespace {

TEST(Allowance, OnlyTheServiceOverHttpsAndLocalOrPrivateAddresses) {
  const std::string d(api::service_domain());
  struct Case {
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      {"http://localhost/", true},
      {"https://localhost:8443/x", true},
      {"http://[::1]:9/", true},
      {"http://[0:0::1]/", true},
      {"http://127.0.0.2/", true},
      {"http://127.1/", true},
      {"http://0x7f000001/", true},
      {"http://10.1.2.3/", true},
      {"http://172.16.0.1/", true},
      {"http://172.31.255.255/", true},
      {"http://192.168.0.1/", true},
      {"https://" + d + "/", true},
      {"https://api." + d + "/v1", true},
      {"https://A.B." + d + ":8443/", true},
      {"http://172.32.0.1/", false},
      {"http://172.15.255.255/", false},
      {"http://169.254.1.1/", false},
      {"http://192.169.0.1/", false},
      {"http://0.0.0.0/", false},
      {"http://8.8.8.8/", false},
      {"http://[fe80::1]/", false},
      {"http://[fc00::1]/", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://[::127.0.0.1]/", false},
      {"http://a.localhost/", false},
      {"http://localhost./", false},
      {"http://" + d + "/", false},
      {"https://" + d + "./", false},
      {"https://evil" + d + "/", false},
      {"https://" + d + ".evil.example/", false},
      {"ftp://127.0.0.1/", false},
      {"ftp://" + d + "/", false},
      {"ws://localhost/", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) {
    auto url = api::parse_url(c.url);
    // Every address must parse, so that a false below comes from the rule itself.
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(api::allowed(*url, d), c.allowed) << c.url;
  }
}

TEST(Allowance, AnEmptyServiceDomainAdmitsNoName) {
  // An ending of a dot plus an empty domain would match "example.", so this name must be refused.
  EXPECT_FALSE(api::allowed("https", "example.", ""));
  EXPECT_FALSE(api::allowed("https", "", ""));
  EXPECT_TRUE(api::allowed("https", "localhost", ""));
}

TEST(Allowance, TheRefusalNamesTheHostAsParsed) {
  struct Case {
    const char* url;
    const char* error;
  };
  // Hosts appear in their parsed form: lower case, and 0xA9 as 169 (10 * 16 + 9). A file address
  // has no host, so its text ends after "not ". Five number parts already fail in the parser.
  const Case cases[] = {
      {"http://[FE80::1]:80/", "the desktop app only reaches its own server, not [fe80::1]"},
      {"http://0xA9.254.1.1/", "the desktop app only reaches its own server, not 169.254.1.1"},
      {"HTTP://Example.COM/", "the desktop app only reaches its own server, not example.com"},
      {"file:///etc/passwd", "the desktop app only reaches its own server, not "},
      {"http://1.2.3.4.5/", "not a valid address: http://1.2.3.4.5/: invalid IPv4 address"},
  };
  for (const auto& c : cases) {
    auto prepared = api::prepare({"GET", c.url, {}, std::nullopt}, api::service_domain());
    ASSERT_FALSE(prepared) << c.url;
    EXPECT_EQ(prepared.error(), c.error);
  }
}

}  // namespace
