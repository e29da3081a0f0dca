// Who may use the web page: the listening address, the access token and the Host check.
//
// The web server binds 127.0.0.1 unless told otherwise. On any other address every request
// must carry an access token: a random one made at start (random_token) unless the user gives
// one; on loopback only a token the user gives is asked for. A browser shows the token once, in
// the query of the first address it opens (?token=...), and from then on sends it in a cookie.
// The Host header of every request must name the server as it was bound: its address, or a
// name of this machine (host_allow_list_t); so a page of another site that a rebound DNS name
// points at this machine is refused (DNS rebinding).
//
// Repeated wrong tokens are slowed down by address (token_gate_t).
//
// Pure functions and plain values, [any thread]; local_names asks the system.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kg_web {

// Where the server listens.
struct listen_address_t {
    std::string address = "127.0.0.1"; // a numeric IPv4 or IPv6 address (without brackets)
    unsigned port = 8080;               // 0: any free port, chosen when the server binds
};

// Returns: text, "[ADDRESS:]PORT", as an address: PORT from 0 to 65535 (0: any free one);
// ADDRESS a numeric IPv4 address, an IPv6 address in brackets ("[::1]:8080"), or "localhost"
// (127.0.0.1); without it, 127.0.0.1. Throws std::invalid_argument with the reason.
listen_address_t parse_listen_address(std::string_view text);

// Returns: whether address (numeric) is a loopback address: 127.0.0.0/8 or ::1.
bool is_loopback(std::string_view address);

// Returns: whether text is a numeric IPv4 or IPv6 address (without brackets).
bool is_numeric_address(std::string_view text);

// Returns: whether address (numeric) is the wildcard: 0.0.0.0 or ::.
bool is_wildcard(std::string_view address);

// Returns: a fresh access token: 128 bits from the system's random source, as 32 lower-case
// hex digits. Throws std::runtime_error when the system gives none.
std::string random_token();

// Returns: whether a equals b, in a time that does not depend on where they differ.
bool same_token(std::string_view a, std::string_view b) noexcept;

// Returns: the value of cookie name in a Cookie header ("a=1; b=2"); empty when absent.
std::string cookie_value(std::string_view header, std::string_view name);

// Returns: the names under which this machine is reached at address (numeric): for loopback
// "localhost"; for any other, the host name and its ".local" form; for the wildcard, also every
// address of the machine's interfaces; always address itself. Lower case.
std::vector<std::string> local_names(std::string_view address);

// The Host header values a server bound to an address and port answers to.
// Contract: immutable after construction. Thread: [any thread].
class host_allow_list_t {
public:
    // names: the hosts, numeric or by name, without port (IPv6 without brackets).
    host_allow_list_t(std::vector<std::string> names, unsigned port);

    // Returns: whether header, a Host header ("name:port", "[v6]:port", or "name" for port 80),
    // names one of the hosts with the port. Case-insensitive.
    bool allows(std::string_view header) const;

    const std::vector<std::string>& names() const noexcept { return names_; }

private:
    std::vector<std::string> names_;
    unsigned port_;
};

// Wrong access tokens from one address, slowed down: the first few attempts are checked at
// once; after them every attempt from that address waits for a turn of its own, the turns the
// further apart the more wrong ones came (from first_delay, doubling, up to max_delay), until a
// right one clears the address. So however many connections an address opens, it tries at most
// one token a turn, while other addresses are answered at once; the server holds an attempt
// back without a thread (http_check_t::hold). An address's record is forgotten after
// forget_after without a wrong token; at most max_addresses are kept (the oldest go first).
// Contract: times are the caller's clock. Thread: one thread, the server's listening thread.
class token_gate_t {
public:
    using clock_t = std::chrono::steady_clock;
    static constexpr unsigned free_attempts = 3;
    static constexpr std::chrono::milliseconds first_delay{250};
    static constexpr std::chrono::milliseconds max_delay{4000};
    static constexpr std::chrono::seconds max_wait{10};
    static constexpr std::chrono::minutes forget_after{10};
    static constexpr std::size_t max_addresses = 1024;

    // Returns: when the attempt that address makes at now may be checked: now, or its turn;
    // none when its turn would be more than max_wait away (the attempt is refused unchecked).
    std::optional<clock_t::time_point> turn(const std::string& address, clock_t::time_point now);

    // Effects: an attempt of address was wrong.
    void wrong(const std::string& address, clock_t::time_point now);

    // Effects: an attempt of address was right: its record goes.
    void right(const std::string& address);

private:
    struct record_t {
        unsigned wrong = 0;
        clock_t::time_point next_turn{};
        clock_t::time_point last_wrong{};
    };
    record_t* find(const std::string& address, clock_t::time_point now);

    std::map<std::string, record_t> records_;
};

} // namespace kg_web
