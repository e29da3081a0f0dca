// Who may use a server's page: the listening address, the access token and the Host and Origin
// checks.
//
// The web servers bind 127.0.0.1 unless told otherwise. On any other address every request
// must carry an access token: a random one made at start (random_token) unless the user gives
// one; on loopback only a token the user gives is asked for. A browser brings the token in the
// query of the address it opens (?token=...), is given it as a cookie, and sends the cookie
// from then on. The Host header of every request must name the server as it was bound: its
// address, or a name of this machine (host_allow_list_t); so a page of another site that a
// rebound DNS name points at this machine is refused (DNS rebinding). A change (any method but
// GET and HEAD) that carries an Origin must come from the server's own page.
//
// Repeated wrong tokens are slowed down by address (token_gate_t). web_access_t puts these
// together for a server, with what differs between servers (access_policy_t) made explicit.
//
// Pure functions and plain values, [any thread]; local_names asks the system; web_access_t's
// threads are named with it.
#pragma once

#include "host/web/http_server.h"

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kg_web {

// Returns: text, "[ADDRESS:]PORT", as an address to listen on (listen_address_t,
// http_server.h): PORT from 0 to 65535 (0: any free one); ADDRESS a numeric IPv4 address, an
// IPv6 address in brackets ("[::1]:8080"), or "localhost" (127.0.0.1); without it, 127.0.0.1.
// Throws std::invalid_argument with the reason.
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

// Returns: the addresses to open the page of a server bound to bound (its port the one it
// bound) at, with token in the query when it is not empty, e.g. "http://127.0.0.1:8080/" or
// "http://192.168.1.20:8080/?token=...": the bound address; for the wildcard, each address of
// the machine's interfaces but loopback (127.0.0.1 when there is none).
std::vector<std::string> page_urls(const listen_address_t& bound, const std::string& token);

// The Host header values a server bound to an address and port answers to.
// Contract: immutable after construction. Thread: [any thread].
class host_allow_list_t {
public:
    // names: the hosts, numeric or by name, without port (IPv6 without brackets).
    host_allow_list_t(std::vector<std::string> names, unsigned port);

    // Returns: whether header, a Host header ("name:port", "[v6]:port", or "name" for port 80),
    // names one of the hosts with the port. Case-insensitive.
    bool allows(std::string_view header) const;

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

// What differs in how two servers take their access token.
struct access_policy_t {
    // How long a token in the query ("?token=...") is good.
    enum class query_token_t {
        // For one browser: the first request that brings it gets the cookie, and the same
        // query is refused after (play's and live's page: the address printed at start).
        once,
        // For every device: each request that brings it gets the cookie (serve's page: its QR
        // code is shown to one device after another).
        every_device,
    };

    std::string token; // the token every request must carry; empty: none asked for
    query_token_t query_token = query_token_t::once;
    bool bearer = false;    // "Authorization: Bearer TOKEN" is taken too, after the cookie
    std::string token_hint; // where a user finds the address with the token, for the 401
};

// The access checks of one server, on every request's head, in the words of its service:
//   check         the Host names the server (else 403), and, when there is a token, the
//                 request carries it (the cookie "keyglow_token", the bearer header, or the
//                 query, as the policy says; else 401, or 429 from an address that got it
//                 wrong too often, whose attempts are also held back in turns, token_gate_t).
//                 A right query token sets the cookie, and a page opened with it (GET /) is
//                 sent on to "/" (303), so that the token leaves the address bar.
//   check_origin  a change (any method but GET and HEAD) with an Origin header comes from the
//                 server's own page (else 403).
// A refusal is the service's error_response, closes its connection, and changes nothing.
// Contract: made once the server is bound (its port known); service must outlive it; the
// policy and the hosts do not change after. Not copyable. Thread: check, check_origin and
// refuse on the server's [listening thread]; the rest on the thread that owns the server (the
// [consumer thread]).
class web_access_t {
public:
    // listen: as the server was asked to bind; port: the port it bound.
    web_access_t(const listen_address_t& listen, unsigned port, access_policy_t policy, http_service_t& service);
    web_access_t(const web_access_t&) = delete;
    web_access_t& operator=(const web_access_t&) = delete;

    // Returns: pass (with the cookie to set, if any), hold (until the address's turn; ask again
    // with held true), or the refusal to answer. [listening thread]
    http_check_t check(const http_request_t& request, bool held);

    // Returns: pass, or the 403 to answer a change from another site's page. [listening thread]
    http_check_t check_origin(const http_request_t& request) const;

    // Returns: the answer that refuses a request with status and reason, closing its
    // connection. [listening thread]
    http_check_t refuse(int status, const std::string& reason) const;

    // Returns: the token every request must carry; empty when none is asked for.
    const std::string& token() const noexcept { return policy_.token; }

    // Returns: the addresses to open the page at, with the token (kg_web::page_urls).
    std::vector<std::string> page_urls() const { return kg_web::page_urls({listen_.address, port_}, policy_.token); }

    // Effects: sends the server a request of its own (GET path, with its Host and its token),
    // as its page would. Returns: whether it answered 200 within 5 seconds. Blocks.
    bool answers(const std::string& path) const;

    // Returns: where answers sends its request, "ADDRESS:PORT" ("[::1]:8080" for IPv6).
    std::string own_address() const;

private:
    http_check_t check_token(const http_request_t& request, bool held);
    std::string own_host() const; // the address answers connects to

    const listen_address_t listen_;
    const unsigned port_;
    const access_policy_t policy_;
    http_service_t& service_;
    const host_allow_list_t hosts_;
    token_gate_t gate_;        // [listening thread]
    bool token_taken_ = false; // a query token was taken, under query_token_t::once [listening thread]
};

} // namespace kg_web
