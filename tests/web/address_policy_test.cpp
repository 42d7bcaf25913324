/*
 * Checks the rules that decide which network targets count as public, in three layers: single
 * addresses, host names by spelling alone, and whole lists of resolved addresses. The list check
 * takes the address rule as a parameter and adds the machine's own addresses to what is refused.
 */
#include "web/address_policy.hpp"

#include <gtest/gtest.h>

namespace velmora::web {
namespace {

TEST(AddressPolicy, RefusesSpecialRangesAndAdmitsPublicOnes) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"10.1.2.3", false},     {"172.31.0.1", false},     {"192.168.1.1", false},   {"127.0.0.1", false},
      {"100.64.0.1", false},   {"169.254.1.1", false},    {"168.63.129.16", false}, {"198.18.0.1", false},
      {"198.19.255.255", false}, {"0.1.2.3", false},      {"192.0.2.9", false},     {"224.0.0.1", false},
      {"255.255.255.255", false}, {"203.0.113.7", false}, {"192.88.99.1", false},   {"::1", false},
      {"::", false},           {"fe80::1", false},        {"fd00::1", false},       {"::ffff:8.8.8.8", false},
      {"64:ff9b::808:808", false}, {"2001:db8::1", false}, {"2001::1", false},      {"2002::1", false},
      {"3fff::1", false},      {"2620:4f:8000::1", false}, {"2606:4700::200:5efe:1:1", false},
      {"ff02::1", false},      {"8.8.8.8", true},         {"172.32.0.1", true},     {"100.128.0.1", true},
      {"168.63.129.17", true}, {"198.20.0.1", true},      {"2606:4700::1111", true}, {"2a00:1450::1", true},
  };
  for (const auto& [text, expected] : cases) {
    auto ip = parse_ip_address(text);
    ASSERT_TRUE(ip) << text;
    EXPECT_EQ(is_public_ip_address(*ip), expected) << text;
  }
}

TEST(AddressPolicy, JudgesHostNamesByShapeAndLastLabel) {
  // A single trailing dot is allowed, but an empty label inside the name is not, and a label may
  // have 63 characters but not 64. The literal with the umlaut is split because the "c" after \xBC
  // would be read as another hex digit.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"www.energy.gov", true},   {"www.energy.gov.", true},  {"a-b.example.com", true},
      {"printer.local", false},   {"nas.lan", false},         {"localhost", false},
      {"foo.localhost", false},   {"site.example", false},    {"intranet", false},
      {"my_host.example.com", false}, {"-bad.example.com", false}, {"bad-.example.com", false},
      {"a..b.com", false},        {"b\xC3\xBC" "cher.de", false}, {"x.onion", false},
      {std::string(63, 'a') + ".com", true}, {std::string(64, 'a') + ".com", false},
  };
  for (const auto& [host, expected] : cases) EXPECT_EQ(is_public_host_name(host), expected) << host;
}

TEST(AddressPolicy, ResolvedListsAreRefusedWhole) {
  auto ip = [](const char* text) { return *parse_ip_address(text); };
  // These addresses lie outside the special ranges, so the refusals below come from this list and
  // not from the range rule.
  std::vector<IpAddress> own = {ip("93.184.216.34"), ip("::ffff:93.184.216.40"), ip("2606:4700::5")};
  auto check = [&](std::vector<SocketAddress> list) { return check_resolved_addresses(list, own, is_public_ip_address); };

  EXPECT_EQ(check({}).error(), "DNS 未返回地址");
  EXPECT_TRUE(check({{ip("8.8.8.8"), 443}, {ip("2606:4700::1111"), 443}}));
  // One private address refuses the whole list, even with a public one ahead of it.
  EXPECT_EQ(check({{ip("8.8.8.8"), 443}, {ip("10.0.0.1"), 443}}).error(), kNonPublicTargetText);
  // The machine's own addresses, also an IPv4 one it holds in mapped form.
  EXPECT_FALSE(check({{ip("93.184.216.34"), 443}}));
  EXPECT_FALSE(check({{ip("93.184.216.40"), 443}}));
  EXPECT_FALSE(check({{ip("2606:4700::5"), 443}}));
  auto zoned = ip("2606:4700::1111");
  // The same address passed above without a scope, so the scope id alone causes this refusal.
  zoned.scope_id = 3;
  EXPECT_FALSE(check({{zoned, 443}}));
}

}  // namespace
}  // namespace velmora::web
