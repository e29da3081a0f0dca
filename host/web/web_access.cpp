/*
 * Decides which requests the web server answers, and works out the addresses it can be reached at.
 * A request's Host must first match the names and port gathered at construction; then, if the
 * policy has a token, the request must bring it in a cookie, a bearer header or the query. Wrong
 * tokens are counted per peer address, and the count makes later requests from there wait or be
 * refused until a right token or enough time clears it. A right query token is turned into the
 * cookie that later requests carry. Requests that may change something can also be checked for
 * their Origin, against the same names.
 */
#include "host/web/web_access.h"

#include "host/text/ascii_text.h"
#include "host/web/web_responses.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>

namespace kg_web {
namespace {

using kg_text::ascii_lower;

constexpr const char* token_cookie = "keyglow_token";
// A colon marks an IPv6 address, which needs brackets to keep its colons apart from the one before
// the port: ::1 becomes [::1].
std::string url_host(const std::string& host) { return host.find(':') != std::string::npos ? "[" + host + "]" : host; }

bool is_ipv4(const std::string& text)
{
    in_addr a{};
    return ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}

bool is_ipv6(const std::string& text)
{
    in6_addr a{};
    return ::inet_pton(AF_INET6, text.c_str(), &a) == 1;
}

unsigned parse_port(std::string_view text)
{
    unsigned port = 0;
    // from_chars takes no sign or leading space, sets ec when the number overflows, and stops at
    // the first other character: "80x" leaves end at the x and is refused.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port > 65535)
        throw std::invalid_argument("the port must be a number from 0 to 65535, not '" + std::string(text) + "'");
    return port;
}

} // namespace

// Takes a port alone, which keeps the default address, or an address and a port: "8080",
// "localhost:8080" or "[::1]:8080". An address without a port is refused. Throws
// std::invalid_argument with words for the user.
listen_address_t parse_listen_address(std::string_view text)
{
    listen_address_t out;
    std::string_view port = text;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            throw std::invalid_argument("an IPv6 address goes in brackets before the port, as [::1]:8080, not '" +
                                        std::string(text) + "'");
        out.address = std::string(text.substr(1, close - 1));
        if (!is_ipv6(out.address))
            throw std::invalid_argument("'" + out.address + "' is not an IPv6 address");
        port = text.substr(close + 2);
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        // Split at the last colon, an IPv6 address without brackets leaves colons in the address
        // part, which is_ipv4 refuses: "::1:8080" gives "::1".
        out.address = std::string(text.substr(0, colon));
        if (ascii_lower(out.address) == "localhost")
            out.address = "127.0.0.1";
        if (!is_ipv4(out.address))
            throw std::invalid_argument("the address must be a numeric IPv4 address, [IPv6] or localhost, not '" +
                                        out.address + "'");
        port = text.substr(colon + 1);
    }
    out.port = parse_port(port);
    return out;
}

bool is_numeric_address(std::string_view text)
{
    const std::string address(text);
    return is_ipv4(address) || is_ipv6(address);
}

bool is_loopback(std::string_view address)
{
    const std::string text(address);
    in_addr a4{};
    if (::inet_pton(AF_INET, text.c_str(), &a4) == 1)
        return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6{};
    return ::inet_pton(AF_INET6, text.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
}

bool is_wildcard(std::string_view address)
{
    const std::string text(address);
    in_addr a4{};
    if (::inet_pton(AF_INET, text.c_str(), &a4) == 1)
        return a4.s_addr == htonl(INADDR_ANY);
    in6_addr a6{};
    return ::inet_pton(AF_INET6, text.c_str(), &a6) == 1 && IN6_IS_ADDR_UNSPECIFIED(&a6);
}

std::string random_token()
{
    std::array<unsigned char, 16> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        // getrandom may be interrupted by a signal or give fewer bytes than asked, so the loop
        // goes on from got until all 16 are filled; they become 32 hex digits, two a byte (0xa7
        // gives "a7").
        const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("the system gives no random numbers for an access token");
        }
        got += std::size_t(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    return token;
}

bool same_token(std::string_view a, std::string_view b) noexcept
{
    // Every byte of the longer one is looked at, whatever the lengths.
    const std::size_t n = std::max(a.size(), b.size());
    // Unequal lengths set a bit that the loop can't clear, so a token padded with zero bytes does
    // not match. Differences are gathered without an early exit, so that the time taken does not
    // tell how many leading characters were right.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ y);
    }
    return diff == 0;
}

std::string cookie_value(std::string_view header, std::string_view name)
{
    while (!header.empty()) {
        const std::size_t end = std::min(header.find(';'), header.size());
        std::string_view pair = header.substr(0, end);
        // The last pair has no semicolon: end is then the header's size, and end + 1 must be cut
        // back to stay within the view.
        header.remove_prefix(std::min(end + 1, header.size()));
        while (pair.starts_with(' '))
            pair.remove_prefix(1);
        // The first "=" splits the pair, so the value may hold more of them. The first cookie of
        // that name wins; a missing one and an empty one both return an empty string.
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name)
            return std::string(pair.substr(eq + 1));
    }
    return {};
}

// Gathers the names a client may use for a server bound to address, in lower case and without
// duplicates, address itself first. A loopback address adds just localhost; another specific
// address adds the machine's host name; a wildcard also adds localhost and the addresses of the
// interfaces that are up.
std::vector<std::string> local_names(std::string_view address)
{
    std::vector<std::string> names{ascii_lower(address)};
    auto add = [&names](std::string name) {
        name = ascii_lower(name);
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    };
    if (is_loopback(address)) {
        add("localhost");
        return names;
    }
    // The last byte is kept out of the call and stays zero, since gethostname need not terminate a
    // name that it cuts short.
    std::array<char, 256> host{};
    if (::gethostname(host.data(), host.size() - 1) == 0) {
        const std::string name(host.data());
        add(name);
        // The multicast DNS name is built from the first label: "piano.lan" gives "piano.local",
        // and "piano", without a dot, gives the same.
        add(name.substr(0, name.find('.')) + ".local");
    }
    if (!is_wildcard(address))
        return names;
    add("localhost");
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return names;
    const bool v6 = address.find(':') != std::string_view::npos;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || !(i->ifa_flags & IFF_UP))
            continue;
        std::array<char, INET6_ADDRSTRLEN> text{};
        if (i->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            if (::inet_ntop(AF_INET, &in->sin_addr, text.data(), text.size()))
                add(text.data());
        } else if (v6 && i->ifa_addr->sa_family == AF_INET6) {
            const auto* in = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
            // Link-local addresses need a zone in a URL, which browsers do not send back.
            if (!IN6_IS_ADDR_LINKLOCAL(&in->sin6_addr) && ::inet_ntop(AF_INET6, &in->sin6_addr, text.data(), text.size()))
                add(text.data());
        }
    }
    ::freeifaddrs(list);
    return names;
}

std::vector<std::string> page_urls(const listen_address_t& bound, const std::string& token)
{
    const std::string query = token.empty() ? "" : "?token=" + token;
    auto url = [&](const std::string& host) {
        return "http://" + url_host(host) + ":" + std::to_string(bound.port) + "/" + query;
    };
    if (!is_wildcard(bound.address))
        return {url(bound.address)};
    std::vector<std::string> urls;
    // local_names also returns the wildcard itself, host names and localhost; the filter leaves
    // numeric addresses that other devices can open.
    for (const std::string& name : local_names(bound.address))
        if (is_numeric_address(name) && !is_wildcard(name) && !is_loopback(name))
            urls.push_back(url(name));
    if (urls.empty())
        urls.push_back(url("127.0.0.1"));
    return urls;
}

host_allow_list_t::host_allow_list_t(std::vector<std::string> names, unsigned port) : names_(std::move(names)), port_(port)
{
    for (std::string& name : names_)
        name = ascii_lower(name);
}

bool host_allow_list_t::allows(std::string_view header) const
{
    std::string host;
    // A client leaves the port out of Host when it is HTTP's default, so a bare "localhost" is
    // allowed only if the server is on port 80.
    unsigned port = 80;
    if (header.starts_with('[')) {
        const std::size_t close = header.find(']');
        if (close == std::string_view::npos)
            return false;
        host = ascii_lower(header.substr(1, close - 1));
        const std::string_view rest = header.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':'))
                return false;
            try {
                port = parse_port(rest.substr(1));
            } catch (const std::invalid_argument&) {
                return false;
            }
        }
    } else {
        const std::size_t colon = header.find(':');
        host = ascii_lower(header.substr(0, colon));
        if (colon != std::string_view::npos) {
            if (header.find(':', colon + 1) != std::string_view::npos)
                return false; // an IPv6 address must be in brackets
            try {
                port = parse_port(header.substr(colon + 1));
            } catch (const std::invalid_argument&) {
                return false;
            }
        }
        // A name may end in the root's dot.
        if (host.ends_with('.'))
            host.pop_back();
    }
    return port == port_ && !host.empty() && std::find(names_.begin(), names_.end(), host) != names_.end();
}

// Forgets a record lazily, when it is next looked up more than forget_after past its last wrong
// token. The pointer returned is valid until the record is erased.
token_gate_t::record_t* token_gate_t::find(const std::string& address, clock_t::time_point now)
{
    const auto it = records_.find(address);
    if (it == records_.end())
        return nullptr;
    if (now - it->second.last_wrong > forget_after) {
        records_.erase(it);
        return nullptr;
    }
    return &it->second;
}

// Returns when the request may have its token compared: now, a later time, or nothing when the
// wait would exceed max_wait. Beyond the free attempts each call that gets a time also books it,
// so requests sent together queue one after another instead of sharing a turn.
std::optional<token_gate_t::clock_t::time_point> token_gate_t::turn(const std::string& address, clock_t::time_point now)
{
    record_t* r = find(address, now);
    if (!r || r->wrong < free_attempts)
        return now;
    const clock_t::time_point at = std::max(now, r->next_turn);
    if (at - now > max_wait)
        return std::nullopt;
    // The delay doubles with each further wrong token: at free_attempts it is first_delay, three
    // later 8 times that, up to max_delay. The cap of 16 keeps the shift in range, and the check
    // above keeps the subtraction from wrapping.
    const unsigned doublings = std::min(r->wrong - free_attempts, 16u);
    r->next_turn = at + std::min<std::chrono::milliseconds>(first_delay * (1u << doublings), max_delay);
    return at;
}

void token_gate_t::wrong(const std::string& address, clock_t::time_point now)
{
    record_t* r = find(address, now);
    if (!r) {
        // Keeps the table bounded: a new address pushes out the one whose last wrong token is
        // oldest.
        if (records_.size() >= max_addresses) {
            auto oldest = records_.begin();
            for (auto it = records_.begin(); it != records_.end(); ++it)
                if (it->second.last_wrong < oldest->second.last_wrong)
                    oldest = it;
            records_.erase(oldest);
        }
        r = &records_[address];
    }
    ++r->wrong;
    r->last_wrong = now;
}

void token_gate_t::right(const std::string& address) { records_.erase(address); }

// port is passed apart from listen, whose own port may be 0 for any free one. The host names are
// gathered here once, so an address the machine gets later is not in the list.
web_access_t::web_access_t(const listen_address_t& listen, unsigned port, access_policy_t policy, http_service_t& service)
    : listen_(listen), port_(port), policy_(std::move(policy)), service_(service),
      hosts_(local_names(listen.address), port)
{
}

http_check_t web_access_t::refuse(int status, const std::string& reason) const
{
    http_check_t check;
    check.verdict = http_check_t::verdict_t::answer;
    check.answer = service_.error_response(status, reason);
    // The reply goes out without the request's body having been read, so the connection is not
    // kept for another request.
    check.answer.close = true;
    return check;
}

http_check_t web_access_t::check(const http_request_t& req, bool held)
{
    const std::string host = req.header_value("host");
    // Checked even without a token: a web page under a foreign name that resolves to this machine
    // still sends that name in Host, and is refused by it.
    if (!hosts_.allows(host))
        return refuse(403, "this server does not answer to Host '" + echo(host) + "'");
    if (policy_.token.empty())
        return {};
    return check_token(req, held);
}

http_check_t web_access_t::check_token(const http_request_t& req, bool held)
{
    const std::string needs_token = "this page needs its access token: " + policy_.token_hint;
    const std::string& token = policy_.token;
    std::string given = cookie_value(req.header_value("cookie"), token_cookie);
    if (given.empty() && policy_.bearer) {
        const std::string authorization = req.header_value("authorization");
        if (authorization.starts_with("Bearer "))
            given = authorization.substr(7);
    }
    const std::optional<std::string> query = req.param("token");
    // A request that brings no token is refused without being counted as a wrong one, so merely
    // opening the page never leads to a wait.
    if (given.empty() && !query)
        return refuse(401, needs_token);
    http_check_t check;
    const auto now = http_clock_t::now();
    // A held request has already booked its turn; asking again would book a later one and could
    // hold it over and over. The turn comes before the comparison, so a right token waits like a
    // wrong one.
    if (!held) {
        const std::optional<http_clock_t::time_point> turn = gate_.turn(req.peer, now);
        if (!turn)
            return refuse(429, "too many wrong access tokens from this address: wait a minute and try again");
        if (*turn > now) {
            check.verdict = http_check_t::verdict_t::hold;
            check.until = *turn;
            return check;
        }
    }
    // The cookie or bearer token is tried before the query, so the browser that took a once-only
    // token still gets in when it reloads the address with the token in it.
    if (!given.empty() && same_token(given, token)) {
        gate_.right(req.peer);
        return check;
    }
    if (query && same_token(*query, token)) {
        gate_.right(req.peer);
        if (policy_.query_token == access_policy_t::query_token_t::once) {
            if (token_taken_)
                return refuse(401, "the access token in this address was taken already, by the browser that opened it "
                                   "first (which keeps it): open the page there, or start keyglow-host again");
            token_taken_ = true;
        }
        // HttpOnly hides the cookie from scripts, and SameSite=Strict keeps browsers from sending
        // it with requests that other sites start. Without an expiry it lasts for the browser's
        // session.
        check.headers.push_back(
            {"Set-Cookie", std::string(token_cookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict"});
        // Sends the browser on to the plain address, so that the token leaves the address bar; the
        // cookie set by this same reply lets the next request in. Other requests pass and are
        // answered directly, with the cookie added.
        if (req.method == "GET" && req.path == "/") {
            check.verdict = http_check_t::verdict_t::answer;
            check.answer.status = 303;
            check.answer.headers.push_back({"Location", "/"});
        }
        return check;
    }
    gate_.wrong(req.peer, now);
    return refuse(401, needs_token);
}

http_check_t web_access_t::check_origin(const http_request_t& req) const
{
    if (req.method == "GET" || req.method == "HEAD")
        return {};
    const std::string* origin = req.header("origin");
    if (origin && (!origin->starts_with("http://") || !hosts_.allows(std::string_view(*origin).substr(7))))
        return refuse(403, "changes are taken only from this server's own page, not from '" + echo(*origin) + "'");
    return {};
}

std::string web_access_t::own_host() const
{
    const std::string& address = listen_.address;
    if (!is_wildcard(address))
        return address;
    // A wildcard is an address to bind, not to connect to; the loopback address of the same family
    // reaches the same server.
    return address.find(':') != std::string::npos ? "::1" : "127.0.0.1";
}

std::string web_access_t::own_address() const { return url_host(own_host()) + ":" + std::to_string(port_); }

// Asks this server for path over a real connection and returns true only for a 200; a failed
// connection or a timeout gives false. It blocks, and the listening thread must answer meanwhile,
// so it must not be called on that thread.
bool web_access_t::answers(const std::string& path) const
{
    httplib::Client client(own_host(), int(port_));
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    // The request goes through check like any other: Host must be on the allow list with the port,
    // and the token goes in the cookie, which does not use up a once-only query token.
    httplib::Headers headers{{"Host", own_address()}};
    if (!policy_.token.empty())
        headers.emplace("Cookie", std::string(token_cookie) + "=" + policy_.token);
    const httplib::Result answer = client.Get(path, headers);
    return answer && answer->status == 200;
}

} // namespace kg_web
