// Helpers of the host runtime tests: waiting for a condition with a generous limit (so that a
// fault shows as a failure instead of a hung test), a clock sink that records its ticks, a FILE
// that records what is written to it (and can hold its writer at a gate), and an assertion
// handler that throws.
#pragma once

#include "kucross/kuc_abort.h"
#include "kuw/kuw_clock.h"
#include "kuw/kuw_tsd.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace khost_test {

// Returns: whether pred() became true within limit, polling with yields.
template <class Pred>
bool eventually(Pred pred, std::chrono::seconds limit = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

struct tick_t {
    std::uint64_t from;
    std::uint64_t to;
    std::uint64_t host_time; // kuw::tsd_time() during the tick
    bool operator==(const tick_t&) const = default;
};

// Records every tick; with an order list, appends its name there too. For single-threaded
// (manual host) use: the records are plain vectors.
class recording_sink_t final : public kuw::clocksink_t {
public:
    explicit recording_sink_t(std::string name = "", std::vector<std::string>* order = nullptr)
        : name_(std::move(name)), order_(order)
    {
    }
    void clocksink_ticked(std::uint64_t from, std::uint64_t to) override
    {
        ticks.push_back({from, to, kuw::tsd_time()});
        if (order_)
            order_->push_back(name_);
    }
    const std::string& name() const { return name_; }

    std::vector<tick_t> ticks;

private:
    std::string name_;
    std::vector<std::string>* order_;
};

// An unbuffered FILE whose writes are appended to a string. A gated file holds its first write
// until open_gate(); every write records the writer's host (kuw::tsd_context()).
class recording_file_t {
public:
    explicit recording_file_t(bool gated = false) : gate_open_(!gated)
    {
        file_ = fopencookie(this, "w", cookie_io_functions_t{nullptr, &write_fn, nullptr, nullptr});
        std::setvbuf(file_, nullptr, _IONBF, 0);
    }
    ~recording_file_t() { std::fclose(file_); }
    recording_file_t(const recording_file_t&) = delete;
    recording_file_t& operator=(const recording_file_t&) = delete;

    std::FILE* file() const { return file_; }

    void open_gate()
    {
        std::lock_guard lock(mutex_);
        gate_open_ = true;
        gate_.notify_all();
    }
    // Returns: whether a writer waits at the gate.
    bool writer_waiting() const { return waiting_.load(); }

    std::string text() const
    {
        std::lock_guard lock(mutex_);
        return text_;
    }
    kuw::host_context_t* writer_context() const { return writer_context_.load(); }

private:
    static ssize_t write_fn(void* cookie, const char* data, std::size_t size)
    {
        auto& self = *static_cast<recording_file_t*>(cookie);
        self.writer_context_.store(kuw::tsd_context());
        std::unique_lock lock(self.mutex_);
        self.waiting_.store(true);
        self.gate_.wait(lock, [&] { return self.gate_open_; });
        self.waiting_.store(false);
        self.text_.append(data, size);
        return static_cast<ssize_t>(size);
    }

    mutable std::mutex mutex_;
    std::condition_variable gate_;
    bool gate_open_;
    std::atomic<bool> waiting_{false};
    std::string text_;
    std::atomic<kuw::host_context_t*> writer_context_{nullptr};
    std::FILE* file_;
};

// Returns: the host that a thread bound to nothing reaches (the default).
inline kuw::host_context_t* unbound_context()
{
    kuw::host_context_t* context = nullptr;
    std::thread([&] { context = kuw::tsd_context(); }).join();
    return context;
}

// An invariant failure, thrown by throwing_abort_t's handler.
struct assertion_error_t : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Installs an assertion handler that throws assertion_error_t while it lives.
class throwing_abort_t {
public:
    throwing_abort_t()
        : previous_(kuc::set_abort_handler(
              [](const char* message, const char*, int) { throw assertion_error_t(message); }))
    {
    }
    ~throwing_abort_t() { kuc::set_abort_handler(previous_); }
    throwing_abort_t(const throwing_abort_t&) = delete;
    throwing_abort_t& operator=(const throwing_abort_t&) = delete;

private:
    kuc::abort_handler_t previous_;
};

} // namespace khost_test
