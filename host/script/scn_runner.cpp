/*
 * Runs a scenario against a live agent. run_script makes the runner and a line reader, and
 * run_lines passes each line through parse_line and then runner_t::run, until the input ends or
 * something fails. run looks at the state left by earlier commands (the agent, the sources by
 * name, their wires and events) and throws run_error_t before acting if the command does not fit
 * it. Sources stay in the map when the agent is destroyed, so a later agent can be connected to
 * them again by `open`.
 */
#include "host/script/scn_runner.h"

#include "host/script/scn_parser.h"
#include "host/script/scn_reader.h"
#include "kuw/kuw_data.h"
#include "plg_keyglow/src/keyglow.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace kg_script {
namespace {

// Puts the command word in front, as the parser does: "open: no agent".
[[noreturn]] void fail(const command_t& command, const std::string& what) { throw run_error_t{std::string(command.word) + ": " + what}; }

} // namespace

// The logger is replaced for this thread, and the one before it is kept for the destructor to put
// back.
runner_t::runner_t(std::FILE* out) : out_(out), logger_(out_), previous_logger_(kuc::set_thread_logger(&logger_)), consumer_(out_)
{
}

runner_t::~runner_t()
{
    // The order counts: the output is muted before anything is torn down, so that nothing the
    // teardown prints gets out, and the agent goes before the sources that feed it. The thread's
    // logger is put back before logger_ itself is destroyed.
    out_.mute();
    agent_.reset();
    sources_.clear();
    kuc::set_thread_logger(previous_logger_);
}

void runner_t::need_agent(const command_t& command) const
{
    if (!had_agent_)
        fail(command, "command before agent");
    if (!agent_)
        fail(command, "no agent");
}

// Finds without making: `close`, `data`, `reset` and `end` must not bring a source into being,
// unlike `open` and `start`, which use named_source.
host_source_t& runner_t::known_source(const command_t& command)
{
    auto it = sources_.find(command.name);
    if (it == sources_.end())
        fail(command, "unknown source " + quoted(command.name));
    return *it->second;
}

host_source_t& runner_t::source_with_event(const command_t& command)
{
    host_source_t& source = known_source(command);
    if (!source.evtsource()->event_open())
        fail(command, "no current event on " + quoted(command.name));
    return source;
}

void runner_t::run(const command_t& command)
{
    // `start`, `data`, `reset`, `end`, `close` and `tick` need just this check: they still run
    // after `destroy`, when had_agent_ stays true though agent_ is null.
    if (!had_agent_ && command.kind != command_kind_t::agent)
        fail(command, "command before agent");
    switch (command.kind) {
    case command_kind_t::agent:
        make_agent(command);
        break;
    case command_kind_t::destroy:
        need_agent(command);
        agent_.reset();
        break;
    case command_kind_t::open:
        need_agent(command);
        open(command);
        break;
    case command_kind_t::close: {
        host_source_t& source = known_source(command);
        if (!source.wire_ctl().wire())
            fail(command, "no live wire for " + quoted(command.name));
        source.wire_ctl().close();
        break;
    }
    case command_kind_t::rootclose:
        need_agent(command);
        input_.close();
        break;
    case command_kind_t::start: {
        host_source_t& source = named_source(command);
        kuw::data_nb_t id;
        if (command.has_time)
            id = kuw::makereal_nb(double(command.time), command.time);
        source.evtsource()->event_start(command.seq, id, host_source_t::fresh_buffer());
        break;
    }
    case command_kind_t::data:
        write_datum(command);
        break;
    case command_kind_t::reset:
        source_with_event(command).evtsource()->buffer_reset(command.signal, command.time, host_source_t::fresh_queue());
        break;
    case command_kind_t::end:
        source_with_event(command).evtsource()->event_end(command.time);
        break;
    case command_kind_t::tick:
        host_.tick(command.time);
        break;
    case command_kind_t::setter:
        need_agent(command);
        call_setter(command);
        break;
    }
}

void runner_t::make_agent(const command_t& command)
{
    // Tests agent_, not had_agent_, so a new agent may follow a `destroy`.
    if (agent_)
        fail(command, "an agent exists already");
    agent_ = std::make_unique<keyglow_plg::keyglow_t>(&host_.domain(), consumer_.cookie(), command.keys);
    had_agent_ = true;
    input_.connect(agent_->cookie());
}

host_source_t& runner_t::named_source(const command_t& command)
{
    auto it = sources_.find(command.name);
    // The source is made only when the name is new. The map holds it by pointer, so the reference
    // returned stays good as more names are added.
    if (it == sources_.end())
        it = sources_.emplace(command.name, std::make_unique<host_source_t>(command.name, out_)).first;
    return *it->second;
}

void runner_t::open(const command_t& command)
{
    host_source_t& source = named_source(command);
    input_.connect_wire(&source.wire_ctl(), source.source());
}

void runner_t::write_datum(const command_t& command)
{
    host_source_t& source = source_with_event(command);
    // Checked before the datum is made, so a refused command leaves the source as it was. The
    // count is per signal: a full signal 1 does not stop a write to signal 2.
    if (source.undelivered(command.signal) >= input_queue_capacity)
        fail(command, std::to_string(input_queue_capacity) + " undelivered data on " + quoted(command.name) + " signal " +
                          std::to_string(command.signal));
    kuw::data_nb_t datum;
    switch (command.payload) {
    case payload_kind_t::blob: {
        unsigned char* bytes = nullptr;
        datum = kuw::makeblob_nb_ex(kuc::lck_class, command.time, command.bytes.size(), &bytes);
        // bytes stays null if no blob could be made, which the rep() check below turns into
        // std::bad_alloc; an empty payload has nothing to copy.
        if (bytes && !command.bytes.empty())
            std::memcpy(bytes, command.bytes.data(), command.bytes.size());
        break;
    }
    case payload_kind_t::none:
        datum = kuw::makenone_nb(command.time);
        break;
    case payload_kind_t::real:
        datum = kuw::makereal_nb(command.real, command.time);
        break;
    }
    if (!datum.rep())
        throw std::bad_alloc();
    source.write(command.signal, datum);
}

void runner_t::call_setter(const command_t& command) { kg_agent::call(*agent_, command.setting, command.args); }

namespace {

// Effects: runs the lines of reader on runner until the end, a bad line, a failed read or a
// failed write of the output; fills result in.
void run_lines(runner_t& runner, line_reader_t& reader, script_result_t& result)
{
    // Kept outside the loop so that its strings and byte vector are reused for the next line.
    parsed_line_t parsed;
    for (;;) {
        std::string_view text;
        const line_reader_t::status_t status = reader.next(text);
        if (status == line_reader_t::status_t::end)
            return;
        if (status == line_reader_t::status_t::error) {
            result.status = script_result_t::status_t::read_error;
            result.message = std::strerror(reader.error());
            return;
        }
        // Counted before parsing, so a bad line is reported by its own number, from 1, with blank
        // and comment lines included. After a failed read it is the number of the last line that
        // was read.
        ++result.line;
        try {
            parse_line(text, parsed);
            // Parse errors go the same way as run errors, so both end as bad_line with a message.
            if (parsed.status == parsed_line_t::status_t::error)
                throw run_error_t{std::move(parsed.error)};
            if (parsed.status == parsed_line_t::status_t::command)
                runner.run(parsed.command);
        } catch (const run_error_t& e) {
            result.status = script_result_t::status_t::bad_line;
            result.message = e.message;
            return;
        } catch (const std::bad_alloc&) {
            result.status = script_result_t::status_t::bad_line;
            result.message = "out of memory";
            return;
        }
        // Leaves status at ok; run_script reports the failure through write_error.
        if (runner.output_failed())
            return;
    }
}

} // namespace

script_result_t run_script(std::FILE* in, std::FILE* out)
{
    script_result_t result;
    try {
        runner_t runner(out);
        // The reader holds a reference to runner, so it must be declared after it and destroyed
        // first. The result of this flush is dropped: a failure shows in output_failed() after the
        // next line, or in the last flush below.
        line_reader_t reader(in, [&runner] { runner.flush(); });
        run_lines(runner, reader, result);
        // Muted before the last flush: what was printed up to here still goes out, and the
        // teardown at the end of this block adds nothing.
        runner.mute();
        if (!runner.flush())
            result.write_error = runner.output_error();
    } catch (const std::bad_alloc&) { // no memory to set the run up
        result.status = script_result_t::status_t::bad_line;
        result.message = "out of memory";
    }
    // A line number goes with a rejected line or a failed read; otherwise it is 0, also when a
    // failed write stopped the run.
    if (result.status == script_result_t::status_t::ok)
        result.line = 0;
    return result;
}

} // namespace kg_script
