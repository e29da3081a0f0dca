/*
 * Carries one run from request to summary. prepare readies the input, opens the outputs and
 * gathers them as sinks; play then builds a player on that input, drives it with run_loop and
 * turns the results into failures and summary lines. prepare must come first, since play uses the
 * files, the MIDI output and the keep_frames_ choice it leaves behind. Problems found in prepare
 * are thrown, while those found after playing are collected, so that one failed output does not
 * hide the others.
 */
#include "host/run/run.h"

#include "host/frames/frames_file.h"
#include "host/frames/svg_file.h"
#include "host/live/midi_port.h"
#include "host/midi/recording.h"
#include "host/midi/recording_take.h"
#include "host/run/run_checks.h"
#include "host/run/run_error.h"
#include "host/run/run_leds.h"
#include "host/run/run_loop.h"
#include "host/setup/colour_names.h"
#include "host/setup/setup_frames.h"

#include <cstdio>
#include <memory>
#include <string_view>
#include <tuple>

namespace kg_run {
namespace {

// A --frames file that says once when it passes large_frames_bytes: for an input whose length
// is not known before (live input).
class watched_frames_file_t final : public kg_frames::frame_sink_t {
public:
    // Members are initialised in the order they are declared, so path_ is copied from file before
    // file_ takes it over. Declaring file_ first would read a moved-from file.
    watched_frames_file_t(kg_frames::output_file_t file, unsigned keys, warn_t warn)
        : path_(file.path()), keys_(keys), warn_(std::move(warn)), file_(std::move(file), keys)
    {
    }
    bool wants_every_frame() const noexcept override { return true; }
    void start() override { file_.start(); }
    void frame(const kg_frames::led_frame_t& frame) override
    {
        file_.frame(frame);
        // Frames are counted only until the warning is given, as the test of warned_ comes first;
        // frames_ is then the count at which the limit was passed.
        if (!warned_ && frames_file_bytes(++frames_, keys_) > large_frames_bytes) {
            warned_ = true;
            warn_("--frames " + path_ + " has passed " + std::to_string(large_frames_bytes >> 20) + " MB (" +
                  std::to_string(frames_) + " frames of " + std::to_string(keys_) +
                  " keys); fewer --keys, or --svg alone, keep it smaller");
        }
    }
    void poll(const kg_frames::run_status_t& status) override { file_.poll(status); }
    void finish(const kg_frames::run_end_t& end) override { file_.finish(end); }
    kg_frames::sink_outcome_t outcome() const override { return file_.outcome(); }

private:
    std::string path_;
    unsigned keys_;
    warn_t warn_;
    kg_frames::frames_file_t file_;
    std::uint64_t frames_ = 0;
    bool warned_ = false;
};

} // namespace

run_t::run_t(run_request_t request, run_input_t& input) : request_(std::move(request)), input_(input) {}

run_t::~run_t() = default;

void run_t::prepare()
{
    const run_request_t& r = request_;
    // Comes before everything that reads the set-up, because the input may change it: the demo
    // piece can bring its own scale.
    input_.prepare(request_.setup, r.warn);
    const kg_setup::setup_t& setup = r.setup;
    add_led_outputs(sinks_, setup);
    if (!r.midi_out.empty()) {
        if (r.fast)
            throw run_error(r.midi_out_label + ": needs real time, not --fast", 2);
        try {
            const kg_live::midi_port_t port = kg_live::select_output_port(kg_live::scan_output_ports(), r.midi_out);
            auto out = std::make_unique<kg_live::midi_out_t>(
                "'" + port.name + "'", std::make_unique<kg_live::midi_output_t>(port, "song"), r.midi_out_channels);
            // sinks_ owns the output; this plain pointer is kept so that play can set its clock
            // and pass it to the player as the tap.
            midi_out_ = out.get();
            sinks_.add(std::move(out));
        } catch (const kg_live::midi_port_error& e) {
            // Status 1 when the machine has no MIDI system, 2 for the other port errors, such as a
            // selector that does not fit.
            throw run_error(r.midi_out_label + ": " + e.what(), e.no_system() ? 1 : 2);
        }
    }
    if (r.web) {
        if (r.fast)
            throw run_error(r.web->label + ": needs real time, not --fast", 2);
        kg_web::web_run_t what{input_.page_name(), input_.live(), "", {}};
        // Only an input with a piece can name its channels and note range in advance; for a live
        // port the list stays empty.
        if (const kg_midi::midi_sequence_t* piece = input_.piece()) {
            const kg_setup::channel_names_t names = piece_channel_names(*piece);
            for (const unsigned channel : piece_channels(*piece))
                what.channels.push_back({channel, names[channel]});
            std::tie(what.low_note, what.high_note) = piece_note_range(*piece);
        }
        web_.set_up(*r.web, setup, r.config_path, sinks_, std::move(what), input_.practice_panel());
    }
    std::vector<std::string> inputs = input_.files();
    if (!r.config_path.empty())
        inputs.push_back(r.config_path);
    // A numbered take is created by create_take, which settles the path itself. That path replaces
    // the one requested, and since r refers to request_, later messages name the real file.
    numbered_take_ = r.record && kg_midi::is_numbered_take(r.record_path);
    std::optional<kg_midi::take_file_t> take;
    if (numbered_take_) {
        try {
            take = kg_midi::create_take(r.record_path);
        } catch (const kg_midi::take_error& e) {
            throw kg_frames::output_error(std::string("--record: ") + e.what());
        }
        request_.record_path = take->path;
    }
    try {
        // The record path is left empty for a numbered take, whose file is already open; its slot
        // in files_ is filled from the take below.
        files_ = kg_frames::create_output_files(
            {r.log_path, r.frames_path, r.svg_path, numbered_take_ ? std::string() : r.record_path}, inputs);
    } catch (...) {
        // Until files_ takes it over, nothing else closes the take's file, so a failure here must
        // close and delete it or an empty take would stay behind.
        if (take) { // made for this run: it goes with the others
            std::fclose(take->file);
            std::remove(take->path.c_str());
        }
        throw;
    }
    if (take)
        files_[record_output] = kg_frames::output_file_t(take->path, take->file);

    // MIDI output and the web page do not count as outputs here; only files and LED outputs do.
    const bool with_outputs = !r.log_path.empty() || !r.frames_path.empty() || !r.svg_path.empty() || r.record ||
                              !setup.leds.outputs.empty();
    input_.warn_before_run(setup, with_outputs, r.warn);
    // A piece's length is known, so the size can be judged before playing. A live input gets
    // watched_frames_file_t instead, which warns as the file grows.
    if (const kg_midi::midi_sequence_t* piece = input_.piece(); piece && !r.frames_path.empty())
        warn_when_frames_are_large(r.warn, r.frames_path, setup.keys, piece->messages.size() + 2);
    add_file_sinks();
    if (r.page_sink)
        sinks_.add_borrowed(*r.page_sink);
}

void run_t::add_file_sinks()
{
    const run_request_t& r = request_;
    const kg_setup::setup_t& setup = r.setup;
    const kg_midi::midi_sequence_t* piece = input_.piece();
    const kg_colour::palette_t palette = kg_setup::palette_of(setup);
    std::vector<kg_colour::legend_entry_t> legend = input_.legend(setup);
    // The input's own legend goes first. Without one, a piece's legend is built from its channels
    // and their names, and a live input's from the set-up alone.
    if (legend.empty())
        legend = piece ? kg_setup::legend_of(setup, piece_channel_names(*piece), piece_channels(*piece))
                       : kg_setup::legend_of(setup);
    if (!r.quiet && !r.fast)
        sinks_.add(make_terminal_view(r.warn, input_.live(), setup, palette, legend));
    // get() is null when no such file was asked for. The file is moved into its sink, which from
    // then on writes and closes it.
    if (kg_frames::output_file_t& file = files_[frames_output]; file.get()) {
        if (piece)
            sinks_.add(std::make_unique<kg_frames::frames_file_t>(std::move(file), setup.keys));
        else
            sinks_.add(std::make_unique<watched_frames_file_t>(std::move(file), setup.keys, r.warn));
    }
    if (kg_frames::output_file_t& file = files_[svg_output]; file.get()) {
        // Only a piece played in real time is scaled by the speed; a live input and a fast run
        // keep 1.
        const double time_scale = piece && !r.fast ? r.speed : 1.0;
        sinks_.add(std::make_unique<kg_frames::svg_file_t>(
            std::move(file), svg_options(setup, palette, legend, input_.title(), piece, time_scale, r.svg_height)));
    }
    // Worked out after the file sinks are added, since they can be what needs every frame; play
    // hands the answer to the player.
    keep_frames_ = sinks_want_every_frame(sinks_.sinks());
}

run_outcome_t run_t::play(const std::function<bool()>& stop_requested)
{
    const run_request_t& r = request_;
    kg_session::player_config_t config;
    config.setup = r.setup;
    config.speed = r.speed;
    config.fast = r.fast;
    // Lent to the player: files_ still owns the log, which is closed only after the player is
    // gone.
    config.log_file = files_[log_output].get();
    config.record = files_[record_output].get() != nullptr;
    config.keep_frames = keep_frames_;
    config.tap = midi_out_;

    loop_result_t result;
    {
        // The block ends the player's life before the input is finished and the log closed. Locals
        // go in reverse order: first the command is told, then serving ends, then the player is
        // destroyed.
        const std::unique_ptr<kg_session::player_t> player = input_.make_player(config);
        // The clock refers to the player, so it is valid only inside this block, although
        // midi_out_ itself lives on in sinks_.
        if (midi_out_)
            midi_out_->set_clock([&p = *player] { return p.host_time(); });
        const run_web_t::serving_t serving = web_.serve(*player);
        struct handed_t { // the player, to the command that asked for it, while it plays
            const run_request_t& r;
            // A destructor, so that the command gets its null pointers even when run_loop throws,
            // and while the player still exists.
            ~handed_t()
            {
                if (r.on_player)
                    r.on_player(nullptr, nullptr);
            }
        } handed{r};
        if (r.on_player)
            r.on_player(player.get(), &sinks_.controls);
        result = run_loop(*player, sinks_.sinks(), &input_, stop_requested, finish_bound(r.setup.leds.fps));
    }
    input_.finish();

    run_outcome_t outcome;
    outcome.interrupted = result.interrupted;
    // An empty message means success, so the result of close() or a sink's outcome can be passed
    // in without a test.
    auto fail = [&outcome](std::string message, int status) {
        if (!message.empty())
            outcome.failures.push_back({std::move(message), status});
    };
    fail(files_[log_output].close(), 2);
    std::string take_line;
    if (kg_frames::output_file_t& record = files_[record_output]; record.get()) {
        // Measured from the run's start on the host clock; a start at 2000000 and an end at
        // 5000000 give 3000000 microseconds.
        const std::uint64_t end_us = result.end_host_time - result.start_host_time;
        const std::uint64_t length_us = kg_midi::take_length_us(result.recording, end_us);
        // Only a numbered take is dropped when empty. A file the user named is written even if
        // nothing was played.
        if (numbered_take_ && length_us == 0 && result.recording.empty()) {
            // Nothing was played: the take made for the run goes again, and numbers none.
            record.close();
            std::remove(record.path().c_str());
            take_line = "take: none (nothing was played)";
        } else {
            const std::vector<std::uint8_t> bytes = kg_midi::recording_midi_bytes(result.recording, end_us);
            record.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            // The result of close decides whether the summary names the take or says it was not
            // written.
            const std::string failure = record.close();
            fail(failure, 2);
            take_line = failure.empty() ? "take: " + record.path() : "take: not written";
        }
    }
    for (const kg_frames::sink_outcome_t& sink : result.outcomes)
        fail(sink.failure, sink.status);
    std::vector<std::pair<std::string, int>> input_failures;
    input_.failures(input_failures);
    for (auto& [message, status] : input_failures)
        fail(std::move(message), status);
    // Dropped frames matter only when some sink needs every one; otherwise no output file lacks
    // them and nothing is reported.
    if (config.keep_frames && result.stats.frames_dropped != 0) {
        // In real time the consumer side fell behind; as fast as possible only memory can run out.
        const char* why = config.fast ? "found no memory"
                                      : "came faster than they could be taken (a lower --speed, or --fast, keeps "
                                        "them all)";
        fail(std::to_string(result.stats.frames_dropped) + " of " + std::to_string(result.stats.blobs) +
                 " LED frames " + why + " and are missing from the output files",
             1);
    }
    // What was recorded is still written above; this adds a failure, so that an incomplete file
    // does not pass for a whole one.
    if (result.stats.recorded_dropped != 0)
        fail(std::to_string(result.stats.recorded_dropped) + " MIDI messages are missing from " + r.record_path +
                 " (the recording could not keep up, or is full)",
             1);

    // The summary goes from what a player wants to know to the technical counts: what was played,
    // the player's lines, the take, then the input's and the run's figures.
    outcome.summary.push_back("played: " + input_.played() + (result.interrupted ? " (interrupted)" : ""));
    input_.player_summary(outcome.summary);
    if (!take_line.empty())
        outcome.summary.push_back(take_line);
    input_.summary(outcome.summary);
    if (config.record)
        outcome.summary.push_back("MIDI messages recorded: " + std::to_string(result.recording.size()));
    for (std::string& line : summary_lines(result))
        outcome.summary.push_back(std::move(line));
    return outcome;
}

} // namespace kg_run
