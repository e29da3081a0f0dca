#include "host/live/midi_port.h"

#include "host/runtime/khost_futex.h"

#include <rtmidi/RtMidi.h>

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <thread>
#include <type_traits>

namespace kg_live {

struct midi_input_t::errors_t {
    std::atomic<std::uint64_t> count{0};
    std::mutex mutex;
    std::string first; // the first report's text
};

struct midi_input_t::arrivals_t {
    explicit arrivals_t(kg_session::midi_inbox_t& to) : inbox(to) {}
    kg_session::midi_inbox_t& inbox;
    std::atomic<std::uint64_t> notes{0};
    std::atomic<std::uint16_t> channels{0};
    std::atomic<std::int64_t> first_ns{0};
    static_assert(std::atomic<std::int64_t>::is_always_lock_free);
    static_assert(std::atomic<std::uint16_t>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free);
};

namespace {

const char client_name[] = "keyglow-host";

// How long a closed JACK output is kept before it is destroyed (~midi_output_t): far longer
// than one process cycle takes.
constexpr auto jack_output_drain = std::chrono::milliseconds(50);

// The MIDI systems' libraries print their own messages on standard error (libjack's "Cannot
// connect to server socket", ALSA's "open /dev/snd/seq failed"); what a player can act on of
// them comes back through RtMidi's reports. So, once, before the first system is opened, each
// library's own message handlers are set to drop them (the handlers run on whichever thread the
// library reports from). [consumer thread]
void drop_jack_message(const char*) {}
void drop_alsa_message(const char*, int, const char*, int, const char*, ...) {}

void quiet_the_midi_systems()
{
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(drop_jack_message);
        jack_set_info_function(drop_jack_message);
        snd_lib_error_set_handler(drop_alsa_message);
    });
}

// A stream buffer that drops everything.
class null_buffer_t final : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

// RtMidi writes the warnings of a constructor to std::cerr, as its error callback can be set
// only once the object is made: while this lives, std::cerr (which nothing else in the program
// writes to) drops them. Standard error itself is untouched. [any thread]: one at a time, under
// a mutex, so that two threads opening systems (the [port watch thread] and the [consumer
// thread]) never swap std::cerr's buffer under each other.
class rtmidi_warnings_dropped_t {
public:
    rtmidi_warnings_dropped_t() : lock_(mutex()), saved_(std::cerr.rdbuf(&null_)) {}
    ~rtmidi_warnings_dropped_t() { std::cerr.rdbuf(saved_); }
    rtmidi_warnings_dropped_t(const rtmidi_warnings_dropped_t&) = delete;
    rtmidi_warnings_dropped_t& operator=(const rtmidi_warnings_dropped_t&) = delete;

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    std::lock_guard<std::mutex> lock_;
    null_buffer_t null_;
    std::streambuf* saved_;
};

// RtMidi's error callback: counts the report and keeps the first text. [any thread]
void on_error(RtMidiError::Type, const std::string& text, void* errors_ptr)
{
    auto& errors = *static_cast<midi_input_t::errors_t*>(errors_ptr);
    errors.count.fetch_add(1, std::memory_order_relaxed);
    const std::lock_guard<std::mutex> lock(errors.mutex);
    if (errors.first.empty())
        errors.first = text;
}

// RtMidi's message callback: hands the message over, counting its note on and its channel.
// [MIDI input thread]; no lock, no allocation.
void on_message(double, std::vector<unsigned char>* message, void* arrivals_ptr)
{
    auto& arrivals = *static_cast<midi_input_t::arrivals_t*>(arrivals_ptr);
    const std::size_t size = message->size();
    const unsigned char* bytes = message->data();
    if (size >= 1 && bytes[0] >= 0x80 && bytes[0] < 0xF0) {
        if (arrivals.first_ns.load(std::memory_order_relaxed) == 0)
            arrivals.first_ns.store(khost::monotonic_ns(), std::memory_order_relaxed);
        arrivals.channels.fetch_or(std::uint16_t(1u << (bytes[0] & 0x0Fu)), std::memory_order_relaxed);
        if ((bytes[0] & 0xF0u) == 0x90 && size >= 3 && bytes[2] != 0)
            arrivals.notes.fetch_add(1, std::memory_order_relaxed);
    }
    arrivals.inbox.push(bytes, size);
}

// RtMidi's texts name the function that failed ("MidiInAlsa::initialize: error creating ...");
// the reason is what follows.
std::string reason_of(const std::string& text)
{
    std::string reason = text;
    const std::size_t scope = reason.find("::");
    const std::size_t colon = reason.find(": ");
    if (scope != std::string::npos && colon != std::string::npos && scope < colon)
        reason = reason.substr(colon + 2);
    while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n' || reason.back() == ' '))
        reason.pop_back();
    return reason.empty() ? "it does not work here" : reason;
}

// Returns: why system api does not work here, from RtMidi's report text: what a player can act
// on where RtMidi's words are a guess, otherwise RtMidi's reason.
std::string system_reason(RtMidi::Api api, const std::string& text)
{
    if (api == RtMidi::UNIX_JACK && text.find("JACK server not running") != std::string::npos)
        return "no JACK server running";
    if (api == RtMidi::LINUX_ALSA && text.find("error creating ALSA sequencer client") != std::string::npos)
        return "no ALSA sequencer";
    return reason_of(text);
}

// Returns: the name of system api in messages.
std::string system_name(RtMidi::Api api)
{
    return api == RtMidi::UNIX_JACK ? "JACK" : RtMidi::getApiDisplayName(api);
}

// An RtMidi input or output (Port) of one system with the error callback set, so that every
// report of RtMidi's from then on goes to errors; the constructor's own warnings are dropped.
// Throws RtMidiError when the system cannot be opened.
template <class Port>
std::unique_ptr<Port> open_system(RtMidi::Api api, midi_input_t::errors_t& errors)
{
    quiet_the_midi_systems();
    std::unique_ptr<Port> port;
    {
        const rtmidi_warnings_dropped_t dropped;
        port = std::make_unique<Port>(api, client_name);
    }
    port->setErrorCallback(on_error, &errors);
    return port;
}

std::string first_error(midi_input_t::errors_t& errors)
{
    const std::lock_guard<std::mutex> lock(errors.mutex);
    return errors.first;
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : "; ") + part;
    return text;
}

// Effects: adds the ports of the system api (named system) to scan, made through Port; or, when
// the system does not work here, the reason to scan.unavailable. Returns: whether it works.
template <class Port>
bool scan_system(RtMidi::Api api, const std::string& system, port_scan_t& scan)
{
    midi_input_t::errors_t errors;
    try {
        std::unique_ptr<Port> port = open_system<Port>(api, errors);
        unsigned count = 0;
        std::vector<std::string> names;
        count = port->getPortCount();
        // Port names are asked for only below the count: some systems crash otherwise.
        for (unsigned i = 0; i < count; ++i)
            names.push_back(port->getPortName(i));
        if (count == 0 && errors.count.load() != 0) {
            scan.unavailable.push_back(system + ": " + system_reason(api, first_error(errors)));
            return false;
        }
        scan.any_system = true;
        for (unsigned i = 0; i < count; ++i)
            scan.ports.push_back({int(api), system, i, names[i]});
        return true;
    } catch (const RtMidiError& e) {
        scan.unavailable.push_back(system + ": " + system_reason(api, e.getMessage()));
        return false;
    }
}

template <class Port>
port_scan_t scan_ports()
{
    port_scan_t scan;
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    for (const RtMidi::Api api : apis) {
        if (api == RtMidi::RTMIDI_DUMMY)
            continue;
        const std::string system = system_name(api);
        scan.systems.push_back(system);
        // RtMidi's JACK output takes new buffers each time it counts its ports while no JACK
        // server runs, and frees only the last; so a system is tried with an input first, which
        // does not, and an output is made only where that works.
        if constexpr (std::is_same_v<Port, RtMidiOut>) {
            port_scan_t probe;
            if (!scan_system<RtMidiIn>(api, system, probe)) {
                scan.unavailable.push_back(probe.unavailable.back());
                continue;
            }
        }
        scan_system<Port>(api, system, scan);
    }
    return scan;
}

// select_input_port and select_output_port; kind is "input" or "output", hint where to see the
// ports.
midi_port_t select_port(const port_scan_t& scan, const std::string& selector, const std::string& kind,
                        const std::string& hint)
{
    if (!scan.any_system)
        throw midi_port_error("no MIDI system is available" +
                                  (scan.unavailable.empty() ? std::string() : " (" + joined(scan.unavailable) + ")"),
                              true);
    if (scan.ports.empty())
        throw midi_port_error("no MIDI " + kind + " port" +
                              (scan.unavailable.empty() ? std::string() : " (" + joined(scan.unavailable) + ")"));
    if (selector.empty())
        return scan.ports.front();
    if (std::all_of(selector.begin(), selector.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const unsigned long number = selector.size() <= 9 ? std::stoul(selector) : scan.ports.size();
        if (number >= scan.ports.size())
            throw midi_port_error("no MIDI " + kind + " port " + selector + " (there are " +
                                  std::to_string(scan.ports.size()) + ", from 0; " + hint + ")");
        return scan.ports[number];
    }
    std::vector<const midi_port_t*> matches;
    for (const midi_port_t& port : scan.ports) {
        if (port.name == selector)
            return port;
        if (port.name.find(selector) != std::string::npos)
            matches.push_back(&port);
    }
    if (matches.size() == 1)
        return *matches.front();
    if (matches.empty())
        throw midi_port_error("no MIDI " + kind + " port named '" + selector + "' (" + hint + ")");
    std::vector<std::string> names;
    for (const midi_port_t* port : matches)
        names.push_back("'" + port->name + "'");
    throw midi_port_error("'" + selector + "' names several MIDI " + kind + " ports: " + joined(names));
}

} // namespace

port_scan_t scan_input_ports() { return scan_ports<RtMidiIn>(); }

// One MIDI system as a scanner keeps it: its RtMidi input, or why it could not be made.
struct input_scanner_t::system_t {
    RtMidi::Api api;
    std::string name;
    midi_input_t::errors_t errors;
    std::unique_ptr<RtMidiIn> in;
    std::string failure; // "NAME: reason", when in could not be made
};

input_scanner_t::input_scanner_t()
{
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    for (const RtMidi::Api api : apis) {
        if (api == RtMidi::RTMIDI_DUMMY)
            continue;
        auto system = std::make_unique<system_t>();
        system->api = api;
        system->name = system_name(api);
        try {
            system->in = open_system<RtMidiIn>(api, system->errors);
        } catch (const RtMidiError& e) {
            system->failure = system->name + ": " + system_reason(api, e.getMessage());
        }
        systems_.push_back(std::move(system));
    }
}

input_scanner_t::~input_scanner_t() = default;

port_scan_t input_scanner_t::scan()
{
    port_scan_t scan;
    for (const std::unique_ptr<system_t>& system : systems_) {
        scan.systems.push_back(system->name);
        if (!system->in) {
            scan.unavailable.push_back(system->failure);
            continue;
        }
        const std::uint64_t before = system->errors.count.load();
        try {
            const unsigned count = system->in->getPortCount();
            std::vector<std::string> names;
            for (unsigned i = 0; i < count; ++i) // below the count only: some systems crash otherwise
                names.push_back(system->in->getPortName(i));
            if (count == 0 && system->errors.count.load() != before) {
                scan.unavailable.push_back(system->name + ": " + system_reason(system->api, first_error(system->errors)));
                continue;
            }
            scan.any_system = true;
            for (unsigned i = 0; i < count; ++i)
                scan.ports.push_back({int(system->api), system->name, i, names[i]});
        } catch (const RtMidiError& e) {
            scan.unavailable.push_back(system->name + ": " + system_reason(system->api, e.getMessage()));
        }
    }
    return scan;
}
port_scan_t scan_output_ports() { return scan_ports<RtMidiOut>(); }

midi_port_t select_input_port(const port_scan_t& scan, const std::string& selector)
{
    return select_port(scan, selector, "input", "--list shows them");
}

midi_port_t select_output_port(const port_scan_t& scan, const std::string& selector)
{
    return select_port(scan, selector, "output", "keyglow-host live --list shows them");
}

midi_input_t::midi_input_t(const midi_port_t& port, kg_session::midi_inbox_t& inbox)
    : errors_(std::make_unique<errors_t>()), arrivals_(std::make_unique<arrivals_t>(inbox))
{
    const std::string where = port.system + " port '" + port.name + "'";
    try {
        in_ = open_system<RtMidiIn>(RtMidi::Api(port.api), *errors_);
        if (port.index >= in_->getPortCount() || in_->getPortName(port.index) != port.name)
            throw midi_port_error("cannot open the " + where + ": it is gone");
        in_->ignoreTypes(true, true, true);
        in_->setCallback(on_message, arrivals_.get());
        in_->openPort(port.index, std::string(client_name) + " input");
    } catch (const RtMidiError& e) {
        in_.reset();
        throw midi_port_error("cannot open the " + where + ": " + reason_of(e.getMessage()));
    }
    if (!in_->isPortOpen() || errors_->count.load() != 0) {
        const std::string reason = reason_of(first_error(*errors_));
        in_.reset();
        throw midi_port_error("cannot open the " + where + ": " + reason);
    }
}

midi_input_t::~midi_input_t() { close(); }

void midi_input_t::close() noexcept
{
    if (!in_)
        return;
    try {
        in_->closePort();
        in_->cancelCallback();
    } catch (const RtMidiError&) {
        // Closing what is gone already: destroying the port below still ends its thread.
    }
    in_.reset();
}

std::uint64_t midi_input_t::errors() const noexcept { return errors_->count.load(std::memory_order_relaxed); }
std::uint64_t midi_input_t::notes() const noexcept { return arrivals_->notes.load(std::memory_order_relaxed); }
std::uint16_t midi_input_t::channels() const noexcept { return arrivals_->channels.load(std::memory_order_relaxed); }
std::int64_t midi_input_t::first_ns() const noexcept { return arrivals_->first_ns.load(std::memory_order_relaxed); }

midi_output_t::midi_output_t(const midi_port_t& port, const std::string& role) : errors_(std::make_unique<midi_input_t::errors_t>())
{
    const std::string where = port.system + " port '" + port.name + "'";
    try {
        out_ = open_system<RtMidiOut>(RtMidi::Api(port.api), *errors_);
        if (port.index >= out_->getPortCount() || out_->getPortName(port.index) != port.name)
            throw midi_port_error("cannot open the " + where + ": it is gone");
        out_->openPort(port.index, std::string(client_name) + " " + role);
    } catch (const RtMidiError& e) {
        out_.reset();
        throw midi_port_error("cannot open the " + where + ": " + reason_of(e.getMessage()));
    }
    if (!out_->isPortOpen() || errors_->count.load() != 0) {
        const std::string reason = reason_of(first_error(*errors_));
        out_.reset();
        throw midi_port_error("cannot open the " + where + ": " + reason);
    }
}

midi_output_t::~midi_output_t()
{
    if (!out_)
        return;
    const bool jack = out_->getCurrentApi() == RtMidi::UNIX_JACK;
    out_->closePort();
    // RtMidi's JACK output frees its message ring before it closes its JACK client, and a
    // process cycle that began before the port closed may still be reading that ring on JACK's
    // process thread (seen as a crash at the end of a run, 1 run in 50 on a loaded machine). A
    // cycle that begins once the port is closed touches nothing; the wait lets one that had
    // begun end first.
    if (jack)
        std::this_thread::sleep_for(jack_output_drain);
    out_.reset();
}

std::string midi_output_t::send(std::span<const std::uint8_t> message)
{
    const std::uint64_t before = errors_->count.load();
    try {
        out_->sendMessage(message.data(), message.size());
    } catch (const RtMidiError& e) {
        return reason_of(e.getMessage());
    }
    if (errors_->count.load() != before)
        return "the MIDI system refused a message";
    return {};
}

} // namespace kg_live
