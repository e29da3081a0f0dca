#include "host/web/web_access.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <stdexcept>

namespace kg_web {
namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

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
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port > 65535)
        throw std::invalid_argument("the port must be a number from 0 to 65535, not '" + std::string(text) + "'");
    return port;
}

} // namespace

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
        out.address = std::string(text.substr(0, colon));
        if (lower(out.address) == "localhost")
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
        header.remove_prefix(std::min(end + 1, header.size()));
        while (pair.starts_with(' '))
            pair.remove_prefix(1);
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name)
            return std::string(pair.substr(eq + 1));
    }
    return {};
}

std::vector<std::string> local_names(std::string_view address)
{
    std::vector<std::string> names{lower(address)};
    auto add = [&names](std::string name) {
        name = lower(name);
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    };
    if (is_loopback(address)) {
        add("localhost");
        return names;
    }
    std::array<char, 256> host{};
    if (::gethostname(host.data(), host.size() - 1) == 0) {
        const std::string name(host.data());
        add(name);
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

host_allow_list_t::host_allow_list_t(std::vector<std::string> names, unsigned port) : names_(std::move(names)), port_(port)
{
    for (std::string& name : names_)
        name = lower(name);
}

bool host_allow_list_t::allows(std::string_view header) const
{
    std::string host;
    unsigned port = 80;
    if (header.starts_with('[')) {
        const std::size_t close = header.find(']');
        if (close == std::string_view::npos)
            return false;
        host = lower(header.substr(1, close - 1));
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
        host = lower(header.substr(0, colon));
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

std::optional<token_gate_t::clock_t::time_point> token_gate_t::turn(const std::string& address, clock_t::time_point now)
{
    record_t* r = find(address, now);
    if (!r || r->wrong < free_attempts)
        return now;
    const clock_t::time_point at = std::max(now, r->next_turn);
    if (at - now > max_wait)
        return std::nullopt;
    const unsigned doublings = std::min(r->wrong - free_attempts, 16u);
    r->next_turn = at + std::min<std::chrono::milliseconds>(first_delay * (1u << doublings), max_delay);
    return at;
}

void token_gate_t::wrong(const std::string& address, clock_t::time_point now)
{
    record_t* r = find(address, now);
    if (!r) {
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

} // namespace kg_web
