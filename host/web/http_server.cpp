/*
 * One listening thread serves the connections and moves each through reading, held, handling,
 * writing, streaming and lingering, while request threads compute answers and each stream runs on
 * a thread of its own. A whole request goes through jobs_ to request_loop; its answer comes back
 * through post and done_ to take_done, which writes it or starts the stream. The connections and
 * the per-address counts belong to the listening thread until stop has joined it, so they have no
 * lock; jobs_, done_ and streams_ each have a mutex. Once stop has run, start does nothing.
 */
#include "host/web/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace kg_web {
namespace {

using namespace std::chrono_literals;

// Bytes taken off a socket at a time.
constexpr std::size_t read_chunk = 16384;
// A stream's own send buffer: small, so that a client that stops reading is found out (its
// writes stop making progress) soon after its own receive buffer is full.
constexpr int stream_send_buffer = 32 * 1024;
// After accept fails for want of file descriptors, accepting pauses this long.
constexpr auto accept_pause = 100ms;

// Gives the text that per_address_ counts by, so one client must come out the same each time.
// Returns an empty string for a family other than IPv4 and IPv6.
std::string numeric_peer(const sockaddr_storage& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        // An IPv4 client on an IPv6 socket shows as a mapped address, whose last 4 of 16 bytes
        // (from index 12) are the IPv4 address. Writing it as plain IPv4 gives it the same text,
        // and so the same count, as on an IPv4 socket.
        if (IN6_IS_ADDR_V4MAPPED(&a))
            ::inet_ntop(AF_INET, &a.s6_addr[12], text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &a, text, sizeof text);
    }
    return text;
}

// An IPv6 address has colons of its own, so it is bracketed to keep the colon before the port
// distinct.
std::string url_host(const std::string& host)
{
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

int poll_timeout(http_clock_t::time_point now, http_clock_t::time_point deadline)
{
    if (deadline <= now)
        return 0;
    // Rounded up: with 0.4 ms left, rounding down would give 0 and the loop would spin until the
    // deadline. The cap of 60000 keeps the value within int; a later deadline just takes another
    // round of the loop.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return int(std::min<long long>(ms, 60000));
}

} // namespace

struct http_server_t::connection_t {
    enum class state_t {
        reading,   // a request's head or body: POLLIN, deadline head_timeout
        held,      // the service holds the head back: deadline its time
        handling,  // a request thread answers it
        writing,   // the reply goes out: POLLOUT, deadline write_timeout from the last progress
        streaming, // a stream thread has the socket
        lingering, // half-closed: reads and drops until the client closes, deadline linger_time
                   // from the last bytes, linger_limit at most
    };

    connection_t(std::uint64_t id_, int fd_, std::string peer_, const http_limits_t& limits)
        : id(id_), fd(fd_), peer(std::move(peer_)), reader(limits)
    {
    }

    // Ids count up and are not used again, unlike descriptor numbers, so a late event or a late
    // done_t can't reach a newer connection.
    const std::uint64_t id;
    // Owned, but not closed by a destructor: drop closes it, or stop for the connections that are
    // left.
    const int fd;
    const std::string peer;
    state_t state = state_t::reading;
    request_reader_t reader;
    std::string in;  // received and not taken yet (a pipelined request)
    std::string out; // to be written, from sent on
    std::size_t sent = 0;
    // Set by reply and read by after_reply once the last byte is out: linger, or go on to the next
    // request.
    bool close_after = false;
    // Of the request being answered, kept here since its request goes to a request thread.
    bool head_request = false;
    bool keep_alive = true;
    std::vector<http_header_t> extra_headers; // the check's, for the reply
    http_clock_t::time_point deadline{};
    // While lingering: when the drain ends, whatever still comes, and the bytes it may still drop.
    http_clock_t::time_point linger_end{};
    std::size_t linger_left = 0;
};

// What a request thread or a stream thread hands back to the listening thread.
struct http_server_t::done_t {
    std::uint64_t id = 0;
    bool stream_ended = false; // the stream returned: the connection is to close
    http_reply_t reply;        // else: the answer
};

// Writes to a non-blocking socket from a stream thread as if it blocked, yet gives up on a stop,
// an error or a client that takes nothing for write_timeout. After a false, part of the data may
// already have gone out.
class http_server_t::stream_writer_t final : public http_stream_t {
public:
    stream_writer_t(const http_server_t& server, int fd) : server_(server), fd_(fd) {}

    bool write(std::string_view data) override
    {
        while (!data.empty()) {
            if (server_.stopping_.load())
                return false;
            const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                // A send may take only part: of 10 bytes with 6 taken, the last 4 go round again.
                data.remove_prefix(std::size_t(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                return false;
            // The stop pipe is watched too, so that stop need not wait out write_timeout for a
            // stream whose client is slow.
            pollfd fds[2] = {{fd_, POLLOUT, 0}, {server_.stop_pipe_[0], POLLIN, 0}};
            // The timeout covers one wait, not the whole write: a client that keeps taking a
            // little can make a long write last much longer.
            const int ready = ::poll(fds, 2, int(server_.options_.write_timeout.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0 || fds[1].revents || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)))
                return false;
        }
        return true;
    }

private:
    const http_server_t& server_;
    const int fd_;
};

http_server_t::http_server_t(const listen_address_t& address, http_server_options_t options, http_service_t& service)
    : options_(options), service_(service)
{
    // The destructor does not run after a throw here: every descriptor opened so far closes.
    auto fail = [&](int error) {
        const std::string where = url_host(address.address) + ":" + std::to_string(address.port);
        for (int* fd : {&listen_fd_, &wake_fd_, &stop_pipe_[0], &stop_pipe_[1]}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
        throw web_error("cannot listen on " + where + ": " + std::strerror(error));
    };
    sockaddr_storage storage{};
    socklen_t length = 0;
    // The address must be numeric, since inet_pton looks up no names. IPv4 is tried first, then
    // IPv6; a text that is neither ends as EINVAL.
    if (auto* v4 = reinterpret_cast<sockaddr_in*>(&storage); ::inet_pton(AF_INET, address.address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(std::uint16_t(address.port));
        length = sizeof(sockaddr_in);
    } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
               ::inet_pton(AF_INET6, address.address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(std::uint16_t(address.port));
        length = sizeof(sockaddr_in6);
    } else {
        fail(EINVAL);
    }
    listen_fd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0)
        fail(errno);
    const int yes = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(listen_fd_, SOMAXCONN) != 0)
        fail(errno);
    // The port is read back from the socket because port 0 lets the system choose one; port_ then
    // holds the port really bound.
    sockaddr_storage bound{};
    socklen_t bound_length = sizeof bound;
    if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &bound_length) != 0)
        fail(errno);
    port_ = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(bound).sin_port
                                             : reinterpret_cast<sockaddr_in6&>(bound).sin6_port);
    // The eventfd tells the listening thread that done_ has something, and a read resets it. The
    // stop pipe is written once and not read here, so it stays readable and wakes the listening
    // thread and every waiting stream alike.
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0 || ::pipe2(stop_pipe_, O_CLOEXEC) != 0)
        fail(errno);
}

http_server_t::~http_server_t()
{
    stop();
    for (int fd : {listen_fd_, wake_fd_, stop_pipe_[0], stop_pipe_[1]})
        if (fd >= 0)
            ::close(fd);
}

// A second call does nothing while the listening thread runs, and neither does a call after stop,
// since stopping_ is not set back.
void http_server_t::start()
{
    if (listener_.joinable() || stopping_.load())
        return;
    for (std::size_t i = 0; i < options_.request_threads; ++i)
        request_threads_.emplace_back([this] { request_loop(); });
    listener_ = std::thread([this] { listen_loop(); });
}

// Joins the threads, so it must not be called from a request or stream thread. Requests still
// queued and answers not yet taken are not sent. A later call, as from the destructor, finds
// nothing left to join or close.
void http_server_t::stop()
{
    if (!stopping_.exchange(true)) {
        const char byte = 1;
        while (::write(stop_pipe_[1], &byte, 1) < 0 && errno == EINTR) {
        }
        {
            // Taken and released for its order alone: a request thread that saw stopping_ false
            // under this lock is waiting by the time the lock is had here. Without it, the notify
            // could fall between its test and its wait, and the join below would hang.
            const std::lock_guard lock(jobs_mutex_);
        }
        jobs_ready_.notify_all();
    }
    // The listening thread goes first because it alone starts streams; after this join streams_
    // can gain no more.
    if (listener_.joinable())
        listener_.join();
    for (std::thread& t : request_threads_)
        t.join();
    request_threads_.clear();
    std::map<std::uint64_t, std::thread> streams;
    {
        const std::lock_guard lock(streams_mutex_);
        streams.swap(streams_);
    }
    // Joined before the descriptors close, since a stream thread still uses its own; a number
    // closed early could be given to another file. The eventfd stays open until the destructor
    // because ending streams still post to it.
    for (auto& [id, t] : streams)
        t.join();
    for (auto& [id, c] : connections_)
        ::close(c->fd);
    connections_.clear();
    per_address_.clear();
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
    }
}

// Called by request and stream threads. The entry is queued before the wake-up, so a listening
// thread that wakes finds it.
void http_server_t::post(done_t done)
{
    {
        const std::lock_guard lock(done_mutex_);
        done_.push_back(std::move(done));
    }
    const std::uint64_t one = 1;
    // Only EINTR is retried. The eventfd is non-blocking and refuses a write only when its counter
    // is full, and then it is readable anyway.
    while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void http_server_t::request_loop()
{
    for (;;) {
        job_t job;
        {
            std::unique_lock lock(jobs_mutex_);
            jobs_ready_.wait(lock, [&] { return stopping_.load() || !jobs_.empty(); });
            // Tested before the queue, so on a stop the waiting jobs are left and the thread ends
            // after the request it has.
            if (stopping_.load())
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        done_t done{job.id, false, {}};
        try {
            service_.handle(job.request, done.reply);
        } catch (...) {
            // The handler may have filled part of the reply, even a stream, before it threw; all
            // of that is discarded first.
            done.reply = {};
            done.reply.response = service_.error_response(500, "the server failed to answer this request");
        }
        post(std::move(done));
    }
}

// Each round builds the poll set anew from the connections' states, then takes finished answers,
// new connections, socket events and passed deadlines, in that order.
void http_server_t::listen_loop()
{
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;
    http_clock_t::time_point accept_paused_until{};
    while (!stopping_.load()) {
        fds.clear();
        ids.clear();
        auto now = http_clock_t::now();
        const bool accepting = now >= accept_paused_until;
        fds.push_back({wake_fd_, POLLIN, 0});
        fds.push_back({stop_pipe_[0], POLLIN, 0});
        // While accepting is paused the socket stays in the set with no events, so that
        // connections start at index 3 and fds[i] belongs to ids[i - 3].
        fds.push_back({listen_fd_, short(accepting ? POLLIN : 0), 0});
        // A pause must end by itself, so its end bounds the wait; otherwise the loop wakes at
        // least once a minute.
        http_clock_t::time_point next = accepting ? now + 60s : accept_paused_until;
        for (const auto& [id, c] : connections_) {
            short events = 0;
            switch (c->state) {
            case connection_t::state_t::reading:
                // Output in the reading state is an interim "100 Continue" that has not all gone
                // out yet.
                events = short(POLLIN | (c->sent < c->out.size() ? POLLOUT : 0));
                break;
            case connection_t::state_t::writing:
                events = POLLOUT;
                break;
            case connection_t::state_t::lingering:
                events = POLLIN;
                break;
            // Held connections count for the deadline but are left out of the poll set: poll
            // reports a hang-up even when no events are asked for, and would return at once until
            // the time came.
            case connection_t::state_t::held:
                break;
            case connection_t::state_t::handling:
            case connection_t::state_t::streaming:
                // Neither polled nor timed: the answer or the end of the stream comes through
                // done_.
                continue;
            }
            next = std::min(next, c->deadline);
            if (events) {
                fds.push_back({c->fd, events, 0});
                ids.push_back(id);
            }
        }
        if (::poll(fds.data(), fds.size(), poll_timeout(now, next)) < 0 && errno != EINTR)
            break;
        if (stopping_.load())
            break;
        if (fds[0].revents)
            take_done();
        if (fds[2].revents && accepting) {
            accept_all();
            // accept_all returns only after a failed accept, so errno is still that one's. The
            // waiting client keeps the listening socket readable, and without a pause poll would
            // return at once, over and over.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                accept_paused_until = http_clock_t::now() + accept_pause;
        }
        for (std::size_t i = 3; i < fds.size(); ++i) {
            const short revents = fds[i].revents;
            if (!revents)
                continue;
            // Looked up by id, since an earlier step of this round may have dropped the
            // connection.
            auto it = connections_.find(ids[i - 3]);
            if (it == connections_.end())
                continue;
            connection_t& c = *it->second;
            // An error or a hang-up shows as a failing send, which drops the connection.
            if (((revents & (POLLOUT | POLLERR | POLLHUP)) && c.state == connection_t::state_t::writing) ||
                ((revents & POLLOUT) && c.state == connection_t::state_t::reading))
                write_to(c);
            // write_to may have dropped the connection, which leaves c dangling; c is used again
            // only when the id is still found.
            it = connections_.find(ids[i - 3]);
            if (it == connections_.end())
                continue;
            if ((revents & (POLLIN | POLLHUP | POLLERR)) &&
                (c.state == connection_t::state_t::reading || c.state == connection_t::state_t::lingering))
                read_from(c);
        }
        // Deadlines.
        now = http_clock_t::now();
        // Ids are collected first because replying or dropping can erase from connections_, which
        // would break the loop over it.
        std::vector<std::uint64_t> due;
        for (const auto& [id, c] : connections_)
            if (c->deadline <= now && c->state != connection_t::state_t::handling &&
                c->state != connection_t::state_t::streaming)
                due.push_back(id);
        for (std::uint64_t id : due) {
            const auto it = connections_.find(id);
            if (it == connections_.end())
                continue;
            connection_t& c = *it->second;
            switch (c.state) {
            case connection_t::state_t::reading:
                // A started request gets a 408; a connection idle between requests is closed
                // without a word. Bytes that arrive don't move this deadline, so a slow trickle
                // doesn't extend it.
                if (c.reader.started())
                    reply(c, service_.error_response(
                                 408, "the request did not come whole within " +
                                          std::to_string(options_.head_timeout.count() / 1000) + " s"));
                else
                    drop(id);
                break;
            case connection_t::state_t::held:
                on_head(c, true);
                // The id is tested before c, which may be gone. After a pass, advance must run
                // here: the body may already be in c.in, and poll reports only bytes still in the
                // socket.
                if (connections_.count(id) && c.state == connection_t::state_t::reading)
                    advance(c);
                break;
            // No write progress for write_timeout, or the end of lingering.
            default:
                drop(id);
                break;
            }
        }
    }
}

// Accepts until accept4 fails, normally with EAGAIN, and leaves errno for listen_loop to judge. A
// client over the total or per-address limit is closed without a reply.
void http_server_t::accept_all()
{
    for (;;) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        std::string peer = numeric_peer(address);
        const auto count = per_address_.find(peer);
        if (connections_.size() >= options_.max_connections ||
            (count != per_address_.end() && count->second >= options_.max_per_address)) {
            ::close(fd);
            continue;
        }
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        // Counted before peer is moved into the connection; drop takes the count back.
        ++per_address_[peer];
        const std::uint64_t id = next_id_++;
        auto c = std::make_unique<connection_t>(id, fd, std::move(peer), options_.limits);
        c->deadline = http_clock_t::now() + options_.head_timeout;
        connections_.emplace(id, std::move(c));
    }
}

void http_server_t::take_done()
{
    std::uint64_t count = 0;
    // The counter is cleared before done_ is taken. The other way round, an answer posted between
    // the two would lose its wake-up and lie there until something else woke the loop.
    while (::read(wake_fd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
    std::vector<done_t> done;
    {
        const std::lock_guard lock(done_mutex_);
        done.swap(done_);
    }
    for (done_t& d : done) {
        if (d.stream_ended) {
            std::thread ended;
            {
                const std::lock_guard lock(streams_mutex_);
                if (const auto it = streams_.find(d.id); it != streams_.end()) {
                    ended = std::move(it->second);
                    streams_.erase(it);
                }
            }
            // Joined outside the lock and before drop, so the descriptor closes only when its
            // thread has ended. The wait is short, as posting is the last step of run_stream.
            if (ended.joinable())
                ended.join();
            drop(d.id);
            continue;
        }
        const auto it = connections_.find(d.id);
        if (it == connections_.end())
            continue;
        connection_t& c = *it->second;
        if (d.reply.stream) {
            // From here until its stream_ended entry, the socket is the stream thread's and the
            // listening thread leaves it alone.
            c.state = connection_t::state_t::streaming;
            add_headers(c, d.reply.response);
            std::string head = response_head(d.reply.response, true);
            try {
                // The thread is made in its place in the map, so that nothing can fail after it runs.
                const std::lock_guard lock(streams_mutex_);
                streams_.try_emplace(c.id, [this, id = c.id, fd = c.fd, head = std::move(head),
                                            stream = std::move(d.reply.stream)]() mutable {
                    run_stream(id, fd, std::move(head), std::move(stream));
                });
            } catch (const std::system_error&) {
                // No thread to be had: the stream (and what it holds) is gone, the client told.
                http_response_t refusal = service_.error_response(503, "the server cannot start another stream now");
                refusal.close = true;
                // Moves the connection from streaming to writing, so it is polled and timed again.
                reply(c, std::move(refusal));
            }
        } else {
            reply(c, std::move(d.reply.response));
        }
    }
}

void http_server_t::run_stream(std::uint64_t id, int fd, std::string head, std::function<void(http_stream_t&)> stream)
{
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &stream_send_buffer, sizeof stream_send_buffer);
    stream_writer_t writer(*this, fd);
    if (writer.write(head)) {
        try {
            stream(writer);
        } catch (...) {
            // The stream ends; the connection closes.
        }
    }
    // Posted even when the head could not be written or the stream threw: without this entry the
    // thread would not be joined nor the connection closed before stop.
    post({id, true, {}});
}

// Reads at most once, so one busy client can't hold up the others; what is left shows at the next
// poll. c may be gone on return.
void http_server_t::read_from(connection_t& c)
{
    char buffer[read_chunk];
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            drop(c.id);
        return;
    }
    if (n == 0) {
        drop(c.id); // the client closed (while lingering, as hoped)
        return;
    }
    if (c.state == connection_t::state_t::lingering) {
        if (std::size_t(n) > c.linger_left) {
            drop(c.id); // a client that would send without end
            return;
        }
        // With 100 bytes left, a read of 60 leaves 40, and a following read of 50 drops the
        // connection.
        c.linger_left -= std::size_t(n);
        c.deadline = std::min(http_clock_t::now() + options_.linger_time, c.linger_end);
        return;
    }
    c.in.append(buffer, std::size_t(n));
    advance(c);
}

// Takes as many steps as the bytes in c.in allow, and stops when the state leaves reading. As
// handling stops it too, one connection has one request in work at a time and pipelined replies
// keep their order. c may be gone on return.
void http_server_t::advance(connection_t& c)
{
    while (c.state == connection_t::state_t::reading) {
        switch (c.reader.take(c.in)) {
        case request_reader_t::step_t::more:
            return;
        case request_reader_t::step_t::head: {
            // Copied because on_head may answer, fail to send and destroy c.
            const std::uint64_t id = c.id;
            on_head(c, false);
            if (!connections_.count(id))
                return; // its answer found the connection gone
            break;
        }
        case request_reader_t::step_t::complete: {
            // The request moves to a request thread below, so the reader's copy is not to be used
            // until after_reply calls next.
            c.state = connection_t::state_t::handling;
            {
                const std::lock_guard lock(jobs_mutex_);
                jobs_.push_back({c.id, std::move(c.reader.request())});
            }
            jobs_ready_.notify_one();
            return;
        }
        case request_reader_t::step_t::refused: {
            http_response_t refusal = service_.error_response(c.reader.refusal().status, c.reader.refusal().reason);
            refusal.close = true;
            reply(c, std::move(refusal));
            return;
        }
        }
    }
}

// Asks the service about a request whose head is read and body is not; held is true when its
// holding time has passed and it is asked again. The verdict lets the body in, answers at once or
// holds the head. c may be gone after an answer.
void http_server_t::on_head(connection_t& c, bool held)
{
    http_request_t& request = c.reader.request();
    request.peer = c.peer;
    c.head_request = request.method == "HEAD";
    c.keep_alive = request.keep_alive;
    http_check_t check;
    try {
        check = service_.check(request, held);
    } catch (...) {
        // The listening thread serves every connection: a check that fails refuses this one.
        check = {};
        check.verdict = http_check_t::verdict_t::answer;
        check.answer = service_.error_response(500, "the server failed to check this request");
        check.answer.close = true;
    }
    c.extra_headers = std::move(check.headers);
    switch (check.verdict) {
    case http_check_t::verdict_t::pass: {
        const std::string length = request.header_value("content-length");
        // Only a client with a body to send needs the interim reply: a length of 5 gets it, a
        // length of 0 or none does not. It is only queued here; listen_loop sends it when the
        // socket takes it.
        if (request.expects_continue && (request.chunked || (!length.empty() && length != "0"))) {
            c.out.erase(0, c.sent);
            c.sent = 0;
            c.out += "HTTP/1.1 100 Continue\r\n\r\n";
        }
        c.reader.body_wanted();
        // The time spent held is not the client's, so the body gets a fresh head_timeout. Without
        // a hold the first deadline goes on and covers head and body together.
        if (held) {
            c.state = connection_t::state_t::reading;
            c.deadline = http_clock_t::now() + options_.head_timeout;
        }
        break;
    }
    // Unread body bytes would be parsed as the next request on this connection. Any Content-Length
    // counts, 0 included.
    case http_check_t::verdict_t::answer:
        // The body is not read: a connection with one closes.
        if (request.chunked || !request.header_value("content-length").empty())
            check.answer.close = true;
        reply(c, std::move(check.answer));
        break;
    case http_check_t::verdict_t::hold:
        c.state = connection_t::state_t::held;
        c.deadline = check.until;
        break;
    }
}

// Queues the whole reply and tries to send it at once, without waiting for poll. Listening thread
// only; c may be gone on return, or already be reading its next request.
void http_server_t::reply(connection_t& c, http_response_t response)
{
    if (!c.keep_alive)
        response.close = true;
    add_headers(c, response);
    // Only what was sent is removed: an unsent rest of "100 Continue" has to go out ahead of this
    // reply.
    c.out.erase(0, c.sent);
    c.sent = 0;
    c.out += response_head(response, false);
    // A reply to HEAD keeps its headers, the length included, but carries no body.
    if (!c.head_request)
        c.out += response.body;
    c.close_after = response.close;
    c.state = connection_t::state_t::writing;
    c.deadline = http_clock_t::now() + options_.write_timeout;
    write_to(c);
}

// The check's headers are moved out and cleared, so they go on one reply only; the default headers
// follow on each.
void http_server_t::add_headers(connection_t& c, http_response_t& response) const
{
    for (http_header_t& h : c.extra_headers)
        response.headers.push_back(std::move(h));
    c.extra_headers.clear();
    response.headers.insert(response.headers.end(), options_.default_headers.begin(), options_.default_headers.end());
}

// Sends from c.sent until all is out or the socket is full. With 4000 of 10000 bytes taken, sent
// is 4000 and the next POLLOUT resumes there. A failure drops the connection, so c may be gone on
// return.
void http_server_t::write_to(connection_t& c)
{
    while (c.sent < c.out.size()) {
        const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            drop(c.id);
            return;
        }
        c.sent += std::size_t(n);
        // Progress extends the deadline only for a reply; sending "100 Continue" gives the client
        // no more time for its body.
        if (c.state == connection_t::state_t::writing)
            c.deadline = http_clock_t::now() + options_.write_timeout;
    }
    c.out.clear();
    c.sent = 0;
    if (c.state == connection_t::state_t::writing)
        after_reply(c);
}

void http_server_t::after_reply(connection_t& c)
{
    if (c.close_after) {
        linger(c);
        return;
    }
    c.reader.next();
    // Back to the defaults, so that a refusal or a 408 sent before the next head is read does not
    // follow the last request's method or keep-alive.
    c.head_request = false;
    c.keep_alive = true;
    c.state = connection_t::state_t::reading;
    c.deadline = http_clock_t::now() + options_.head_timeout;
    // A pipelined request may already be in c.in, and poll would not report bytes that have left
    // the socket.
    advance(c);
}

// Closing a socket with unread bytes makes TCP send a reset, which can destroy the reply before
// the client has read it. So only the sending side is shut, and read_from drains the rest within
// limits of time and bytes.
void http_server_t::linger(connection_t& c)
{
    ::shutdown(c.fd, SHUT_WR);
    c.in.clear();
    c.state = connection_t::state_t::lingering;
    const http_clock_t::time_point now = http_clock_t::now();
    c.linger_end = now + options_.linger_limit;
    c.linger_left = options_.linger_bytes;
    // The earlier of the two: with a linger_time of 2 s and a linger_limit of 10 s, bytes that
    // come at 9 s extend the deadline to 10 s, not 11.
    c.deadline = std::min(now + options_.linger_time, c.linger_end);
}

// Takes the id by value, since callers pass c.id and c is destroyed here; any reference to the
// connection is dead afterwards. An unknown id does nothing.
void http_server_t::drop(std::uint64_t id)
{
    const auto it = connections_.find(id);
    if (it == connections_.end())
        return;
    ::close(it->second->fd);
    // An address's entry goes with its last connection, so the map holds only addresses that are
    // connected now.
    if (const auto count = per_address_.find(it->second->peer); count != per_address_.end() && --count->second == 0)
        per_address_.erase(count);
    connections_.erase(it);
}

} // namespace kg_web
