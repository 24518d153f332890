#include "api/url.hpp"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* input;
  const char* href;  // nullptr: refused with `error`
  const char* host = "";
  const char* error = "";
};

void check(const Case& c, const api::Url* base) {
  auto url = api::parse_url(c.input, base);
  if (!c.href) {
    ASSERT_FALSE(url) << c.input << " gave " << url->href();
    EXPECT_EQ(url.error(), c.error) << c.input;
    return;
  }
  ASSERT_TRUE(url) << c.input << ": " << url.error();
  EXPECT_EQ(url->href(), c.href) << c.input;
  EXPECT_EQ(url->host_text(), c.host) << c.input;
}

TEST(Url, EverySpellingOfAHostHasOneForm) {
  const Case cases[] = {
      // IPv4 shorthand, hex, octal and single-number forms.
      {"http://127.1/", "http://127.0.0.1/", "127.0.0.1"},
      {"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1"},
      {"http://0x7F000001:8080/x", "http://127.0.0.1:8080/x", "127.0.0.1"},
      {"http://2130706433/", "http://127.0.0.1/", "127.0.0.1"},
      {"http://0177.0.0.01/", "http://127.0.0.1/", "127.0.0.1"},
      {"http://10.0.258/", "http://10.0.1.2/", "10.0.1.2"},
      {"http://127.0.0.1./", "http://127.0.0.1/", "127.0.0.1"},
      {"http://0/", "http://0.0.0.0/", "0.0.0.0"},
      // Percent escapes in the host are decoded before it is read.
      {"http://%31%32%37.0.0.1/", "http://127.0.0.1/", "127.0.0.1"},
      {"http://ex%61mple.COM/", "http://example.com/", "example.com"},
      {"http://%6c%6f%63%61%6c%68%6f%73%74:1/", "http://localhost:1/", "localhost"},
      // IPv6 in its compressed form, the first longest run of zeros as "::".
      {"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/", "[::1]"},
      {"http://[::0:1]/", "http://[::1]/", "[::1]"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/", "[1:0:0:2::3]"},
      {"http://[1:0:0:2:0:0:3:4]/", "http://[1::2:0:0:3:4]/", "[1::2:0:0:3:4]"},
      {"http://[FE80::1]/", "http://[fe80::1]/", "[fe80::1]"},
      {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/", "[::ffff:7f00:1]"},
      {"http://[::127.0.0.1]/", "http://[::7f00:1]/", "[::7f00:1]"},
      // Domains lower-cased, international ones in their ASCII form.
      {"HTTPS://API.Example.COM/", "https://api.example.com/", "api.example.com"},
      {"https://b\u00fccher.example/", "https://xn--bcher-kva.example/", "xn--bcher-kva.example"},
      {"https://\uff11\uff12\uff17.0.0.1/", "https://127.0.0.1/", "127.0.0.1"},
      {"http://localhost./", "http://localhost./", "localhost."},
      // Hosts that are no host at all.
      {"http://256.0.0.1/", nullptr, "", "invalid IPv4 address"},
      {"http://1.2.3.4.5/", nullptr, "", "invalid IPv4 address"},
      {"http://0x100000000/", nullptr, "", "invalid IPv4 address"},
      {"http://1.2.3.09/", nullptr, "", "invalid IPv4 address"},
      {"http://foo.0x/", nullptr, "", "invalid IPv4 address"},
      {"http://[::1/", nullptr, "", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, "", "invalid IPv6 address"},
      {"http://[1::2::3]/", nullptr, "", "invalid IPv6 address"},
      {"http://[::1.2.3]/", nullptr, "", "invalid IPv6 address"},
      {"http://[fe80::1%25eth0]/", nullptr, "", "invalid IPv6 address"},
      {"http://a b/", nullptr, "", "invalid domain character"},
      {"http://a%2fb/", nullptr, "", "invalid domain character"},
      {"http://a%00b/", nullptr, "", "invalid domain character"},
      {"http://xn--a/", nullptr, "", "invalid international domain name"},
      {"http:///", nullptr, "", "empty host"},
      {"http://user@/", nullptr, "", "empty host"},
  };
  for (const auto& c : cases) check(c, nullptr);
}

TEST(Url, AddressesAreWrittenBackInOneForm) {
  const Case cases[] = {
      {"  http://host/a b?c d#e f \n", "http://host/a%20b?c%20d#e%20f", "host"},
      {"http://h\tos\nt/p\ra", "http://host/pa", "host"},
      {"http:\\\\host\\a\\b", "http://host/a/b", "host"},
      {"http:host/x", "http://host/x", "host"},
      {"http://host:80/", "http://host/", "host"},
      {"https://host:443", "https://host/", "host"},
      {"https://host:0080/", "https://host:80/", "host"},
      {"http://host/a/./b/../../c/%2e%2E/d", "http://host/d", "host"},
      {"http://host/?q='x'", "http://host/?q=%27x%27", "host"},
      {"http://us er:p@ss@host/", "http://us%20er:p%40ss@host/", "host"},
      {"http://host/\u00e9?\u00e9#\u00e9", "http://host/%C3%A9?%C3%A9#%C3%A9", "host"},
      {"ftp://host/file", "ftp://host/file", "host"},
      {"file:///etc/passwd", "file:///etc/passwd", ""},
      {"file://localhost/etc", "file:///etc", ""},
      {"mailto:someone@example.com", "mailto:someone@example.com", ""},
      {"foo://Some%20Host/x", "foo://Some%20Host/x", "Some%20Host"},
      {"http://host:65536/", nullptr, "", "invalid port number"},
      {"http://host:8x/", nullptr, "", "invalid port number"},
      {"/relative", nullptr, "", "relative URL without a base"},
      {"", nullptr, "", "relative URL without a base"},
  };
  for (const auto& c : cases) check(c, nullptr);
}

TEST(Url, ALocationIsReadAgainstTheAddressThatAnsweredIt) {
  auto base = api::parse_url("http://127.0.0.1:8080/a/b?q#f");
  ASSERT_TRUE(base);
  const Case cases[] = {
      {"/x", "http://127.0.0.1:8080/x", "127.0.0.1"},
      {"../c", "http://127.0.0.1:8080/c", "127.0.0.1"},
      {"c", "http://127.0.0.1:8080/a/c", "127.0.0.1"},
      {"?z", "http://127.0.0.1:8080/a/b?z", "127.0.0.1"},
      {"", "http://127.0.0.1:8080/a/b?q", "127.0.0.1"},
      {"//10.1.2.3/y", "http://10.1.2.3/y", "10.1.2.3"},
      {"\\\\a.localhost\\y", "http://a.localhost/y", "a.localhost"},
      {"https://Example.com", "https://example.com/", "example.com"},
      {"file:///etc/passwd", "file:///etc/passwd", ""},
      {"//[::1", nullptr, "", "invalid IPv6 address"},
  };
  for (const auto& c : cases) check(c, &*base);
}

}  // namespace
