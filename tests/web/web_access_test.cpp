// Who may use the web page: the listening address as the command line gives it, the Host
// values a server answers to, the token's cookie and comparison, and the turns that repeated
// wrong tokens wait for.
#include "host/web/web_access.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace {

// Calls the access rules directly, without a server or a connection. Tables of cases drive the
// address and Host checks, where an address case with a null address expects an exception whose
// text contains reason. The token gate is told the time with each call instead of reading a clock,
// so its waits are checked to the millisecond without sleeping. Its tests follow the order of real
// use: ask for a turn, then report the token as wrong or right.
struct address_case_t {
    const char* what;
    const char* text;
    const char* address; // nullptr: refused
    unsigned port;
    const char* reason;  // a part of the refusal
    friend void PrintTo(const address_case_t& c, std::ostream* os) { *os << c.what; }
};

class listen_address_test : public ::testing::TestWithParam<address_case_t> {};

TEST_P(listen_address_test, reads_address_and_port_or_says_why_not)
{
    const address_case_t& c = GetParam();
    if (c.address) {
        const kg_web::listen_address_t a = kg_web::parse_listen_address(c.text);
        EXPECT_EQ(a.address, c.address);
        EXPECT_EQ(a.port, c.port);
        return;
    }
    // A try block is used because the message is checked as well as the type; an exception of
    // another type leaves the test and fails it.
    try {
        kg_web::parse_listen_address(c.text);
        ADD_FAILURE() << c.text << " was taken";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    texts, listen_address_test,
    ::testing::Values(address_case_t{"port_alone", "8080", "127.0.0.1", 8080, ""}, address_case_t{"port_0_any_free_port", "0", "127.0.0.1", 0, ""},
                      address_case_t{"every_ipv4_address", "0.0.0.0:80", "0.0.0.0", 80, ""},
                      address_case_t{"ipv4_address_and_port", "192.168.1.20:8080", "192.168.1.20", 8080, ""},
                      address_case_t{"localhost", "localhost:9000", "127.0.0.1", 9000, ""},
                      address_case_t{"ipv6_loopback_in_brackets", "[::1]:8080", "::1", 8080, ""}, address_case_t{"every_ipv6_address", "[::]:8080", "::", 8080, ""},
                      address_case_t{"port_past_65535", "65536", nullptr, 0, "from 0 to 65535"},
                      address_case_t{"port_with_a_letter", "80a", nullptr, 0, "from 0 to 65535"},
                      address_case_t{"empty", "", nullptr, 0, "from 0 to 65535"},
                      address_case_t{"address_without_its_port", "127.0.0.1:", nullptr, 0, "from 0 to 65535"},
                      address_case_t{"host_name", "piano.lan:8080", nullptr, 0, "numeric IPv4"},
                      address_case_t{"ipv6_without_brackets", "::1:8080", nullptr, 0, "numeric IPv4"},
                      address_case_t{"no_colon_after_the_brackets", "[::1]8080", nullptr, 0, "brackets"},
                      address_case_t{"not_ipv6_in_brackets", "[zz]:8080", nullptr, 0, "not an IPv6"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(listen_address, loopback_and_wildcard_are_told_apart)
{
    EXPECT_TRUE(kg_web::is_loopback("127.0.0.1"));
    EXPECT_TRUE(kg_web::is_loopback("127.8.9.10"));
    EXPECT_TRUE(kg_web::is_loopback("::1"));
    EXPECT_FALSE(kg_web::is_loopback("0.0.0.0"));
    EXPECT_FALSE(kg_web::is_loopback("192.168.1.20"));
    EXPECT_TRUE(kg_web::is_wildcard("0.0.0.0"));
    EXPECT_TRUE(kg_web::is_wildcard("::"));
    EXPECT_FALSE(kg_web::is_wildcard("127.0.0.1"));
}

struct host_case_t {
    const char* what;
    // The Host header's value as a browser sends it, port included.
    const char* header;
    bool allowed;
    friend void PrintTo(const host_case_t& c, std::ostream* os) { *os << c.what; }
};

class host_allow_list_test : public ::testing::TestWithParam<host_case_t> {};

TEST_P(host_allow_list_test, answers_to_its_names_at_its_port_only)
{
    // The IPv6 address is listed bare, though a header must write it in brackets.
    const kg_web::host_allow_list_t hosts({"192.168.1.20", "piano", "piano.local", "::1"}, 8080);
    EXPECT_EQ(hosts.allows(GetParam().header), GetParam().allowed) << GetParam().header;
}

// A name must match whole, apart from letter case and one final dot: piano.attacker.example begins
// with an allowed name and is still refused. A Host without a port means HTTP's default, 80, so
// "piano" does not match a server on 8080.
INSTANTIATE_TEST_SUITE_P(
    headers, host_allow_list_test,
    ::testing::Values(host_case_t{"its_address_and_port", "192.168.1.20:8080", true}, host_case_t{"its_name_and_port", "piano:8080", true},
                      host_case_t{"its_name_in_capitals", "PIANO.local:8080", true}, host_case_t{"its_name_with_the_root_dot", "piano.local.:8080", true},
                      host_case_t{"its_ipv6_address", "[::1]:8080", true}, host_case_t{"another_port", "piano:8081", false},
                      host_case_t{"no_port", "piano", false}, host_case_t{"another_host", "attacker.example:8080", false},
                      host_case_t{"its_name_under_another_domain", "piano.attacker.example:8080", false}, host_case_t{"ipv6_without_brackets", "::1:8080", false},
                      host_case_t{"ipv6_without_a_port", "[::1]", false}, host_case_t{"unclosed_bracket", "[::1:8080", false}, host_case_t{"port_without_a_host", ":8080", false},
                      host_case_t{"port_with_a_letter", "piano:80x", false}, host_case_t{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(host_allow_list, port_80_may_go_unnamed)
{
    // Clients leave out the port when it is 80, so both forms must be accepted here.
    const kg_web::host_allow_list_t hosts({"piano"}, 80);
    EXPECT_TRUE(hosts.allows("piano"));
    EXPECT_TRUE(hosts.allows("piano:80"));
}

TEST(local_names, loopback_answers_to_localhost_and_the_wildcard_to_the_machines_addresses)
{
    const std::vector<std::string> loop = kg_web::local_names("127.0.0.1");
    // For a loopback address the list is fixed, so contents and order are compared exactly.
    EXPECT_EQ(loop, (std::vector<std::string>{"127.0.0.1", "localhost"}));
    const std::vector<std::string> any = kg_web::local_names("0.0.0.0");
    // The wildcard's list depends on the machine's interfaces, so only the entries that must be
    // there are looked up.
    const std::set<std::string> names(any.begin(), any.end());
    EXPECT_TRUE(names.count("127.0.0.1")); // loopback is one of the interfaces
    EXPECT_TRUE(names.count("localhost"));
}

TEST(token, is_32_hex_digits_and_new_each_time)
{
    const std::string a = kg_web::random_token(), b = kg_web::random_token();
    EXPECT_EQ(a.size(), 32u);
    // Lower case only; 32 digits of 4 bits each make 128 bits.
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

TEST(token, compares_whole)
{
    EXPECT_TRUE(kg_web::same_token("abc123", "abc123"));
    EXPECT_FALSE(kg_web::same_token("abc123", "abc124"));
    // A prefix must fail whichever side is the shorter, so a comparison over the common length
    // alone would not pass.
    EXPECT_FALSE(kg_web::same_token("abc123", "abc12"));
    EXPECT_FALSE(kg_web::same_token("abc12", "abc123"));
    EXPECT_FALSE(kg_web::same_token("", "abc"));
}

TEST(cookie, value_is_found_by_its_exact_name)
{
    EXPECT_EQ(kg_web::cookie_value("keyglow_token=abc", "keyglow_token"), "abc");
    EXPECT_EQ(kg_web::cookie_value("a=1; keyglow_token=abc; b=2", "keyglow_token"), "abc");
    // The wanted name is the tail of another cookie's name here, so a plain search for
    // "keyglow_token=" would wrongly give abc.
    EXPECT_EQ(kg_web::cookie_value("xkeyglow_token=abc", "keyglow_token"), "");
    EXPECT_EQ(kg_web::cookie_value("a=1", "keyglow_token"), "");
    EXPECT_EQ(kg_web::cookie_value("", "keyglow_token"), "");
}

// An address's attempts, each at a time (ms from the start): its turn (ms; -1: refused
// unchecked), and whether it was wrong.
struct attempt_t {
    int at_ms;
    int turn_ms;
    bool wrong;
};

TEST(token_gate, repeated_wrong_tokens_wait_for_turns_further_apart_and_a_right_one_clears_them)
{
    using gate_t = kg_web::token_gate_t;
    // An hour after the clock's zero, so no time in the test coincides with a default time_point.
    const gate_t::clock_t::time_point t0{std::chrono::hours(1)};
    auto ms = [&](int n) { return t0 + std::chrono::milliseconds(n); };
    // Each turn counts from the last turn, not from the arrival: 30 + 250 = 280, + 500 = 780, +
    // 1000 = 1780, + 2000 = 3780, + 4000 = 7780, and then + 4000 again = 11780. Asked at 90, that
    // turn is 11690 ms away and refused; asked at 7780 it is 4000 ms away and given. The refused
    // attempt must not move the schedule, or the last row would come later.
    const attempt_t attempts[] = {
        {0, 0, true},       {10, 10, true},     {20, 20, true}, // free attempts
        {30, 30, true},                                         // its turn is now; the next waits 250 ms
        {40, 280, true},                                        // 250 ms after the last turn
        {50, 780, true},                                        // then 500 ms
        {60, 1780, true},   {70, 3780, true},   {80, 7780, true}, // doubling: 1, 2, 4 s
        {90, -1, false},                                        // more than 10 s away: refused
        {7780, 11780, false},                                   // at most 4 s apart
    };
    gate_t gate;
    for (const attempt_t& a : attempts) {
        // Asked before the token is judged, as a refused attempt gets no check at all.
        const std::optional<gate_t::clock_t::time_point> turn = gate.turn("10.0.0.2", ms(a.at_ms));
        if (a.turn_ms < 0) {
            EXPECT_FALSE(turn) << a.at_ms;
            continue;
        }
        ASSERT_TRUE(turn) << a.at_ms;
        EXPECT_EQ(*turn, ms(a.turn_ms)) << a.at_ms;
        // Another address is checked at once.
        EXPECT_EQ(gate.turn("10.0.0.3", ms(a.at_ms)), ms(a.at_ms));
        // The gate is told the turn at which the token was checked, not the time the attempt
        // arrived.
        if (a.wrong)
            gate.wrong("10.0.0.2", *turn);
    }
    // A right token clears the address.
    gate.right("10.0.0.2");
    // Without the clearing the next turn would be no earlier than 11780 + 4000 = 15780. The second
    // call shows that attempts are free again, as one turn does not push back the next.
    EXPECT_EQ(gate.turn("10.0.0.2", ms(12000)), ms(12000));
    EXPECT_EQ(gate.turn("10.0.0.2", ms(12001)), ms(12001));
}

TEST(token_gate, an_address_is_forgotten_after_a_while_without_wrong_tokens)
{
    using gate_t = kg_web::token_gate_t;
    const gate_t::clock_t::time_point t0{std::chrono::hours(1)};
    gate_t gate;
    // Six wrong tokens are more than the free attempts, so the address is being slowed.
    for (int i = 0; i < 6; ++i)
        gate.wrong("10.0.0.2", t0);
    // This call takes a turn, and its result does not matter; the next one, asked at the same
    // moment, must be given a later time.
    gate.turn("10.0.0.2", t0);
    EXPECT_GT(*gate.turn("10.0.0.2", t0), t0);
    // One second past the limit, so the test does not depend on what happens exactly at it.
    const auto later = t0 + gate_t::forget_after + std::chrono::seconds(1);
    EXPECT_EQ(gate.turn("10.0.0.2", later), later);
}

} // namespace
