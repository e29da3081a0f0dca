// The command line that `keyglow-host play` and `keyglow-host live` share: the lighting set-up,
// from a set-up file and the options that override it, and the subcommand's own options, which
// the file's [play] or [live] table may give too.
//
// kg_app::setup_options_t adds to a subcommand's parser every option of the set-up model
// (setup.h): the keyboard (--keys, --lowest, --key-note, --transpose, --sustain, --dark), the
// colours (--channel-color, --scale, --key, --priority, --disable, --color) and the LED outputs
// (--out, --out-channel, --leds, --leds-per-key, --led-offset, --led-reverse, --brightness,
// --fps, --fade), and --config FILE. After parsing, resolve builds the set-up: the defaults,
// then the file's model tables, then the options given (the palette's first, so that colours
// by name or RGB find the codes it sets), each checked against its range; a bad value is a
// usage_error whose text names the option ("--keys: must be a number from 1 to 65536, not
// 'abc'") or the file, line and key.
//
// kg_app::run_options_t holds the subcommand's own options (--speed, --frames, --port, ...) as
// text, each with the label that names where it came from for errors: "--speed" from the
// command line, "FILE:LINE: play.speed" from the file's table, which fills in the options the
// command line leaves out.
//
// Thread: the [consumer thread] (set-up code; it allocates and throws).
#pragma once

#include "host/app/cli.h"
#include "host/setup/setup.h"
#include "host/setup/setup_document.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kg_app {

// A value of a subcommand's own option and where it came from, for errors.
struct run_value_t {
    std::string text;
    std::string label; // "--speed", or "FILE:LINE: play.speed"
};

class run_options_t {
public:
    // Effects: adds --NAME VALUE (the file's key is NAME with "_" for "-").
    void add_value(CLI::App& app, const std::string& name, const std::string& type, const std::string& help,
                   const std::string& group);
    // Effects: adds the flag --NAME (the file's key takes true or false).
    void add_flag(CLI::App& app, const std::string& name, const std::string& help, const std::string& group);

    // Effects: fills in, from table (the file's table named table_name), every option that the
    // command line left out. Throws kg_setup::setup_error for an unknown key or a wrong type.
    void take_table(const kg_setup::doc_value_t& table, const std::string& file, const std::string& table_name);

    // Returns: the value of option name, if given on the command line or in the file.
    const run_value_t* value(const std::string& name) const;
    // Returns: whether flag name is set.
    bool flag(const std::string& name) const;

private:
    struct option_t {
        bool is_flag = false;
        std::string text;   // a value as CLI11 parsed it
        bool set = false;   // a flag as CLI11 parsed it
        CLI::Option* cli = nullptr;
        std::optional<run_value_t> value; // from the command line or the file
    };
    // By name; stable addresses for CLI11. Mutable: value() settles what CLI11 parsed.
    mutable std::map<std::string, option_t> options_;
    std::vector<std::string> order_;          // the names in the order added, for messages
    void settle(option_t& option, const std::string& name) const;
};

// The set-up of a run and where it came from.
struct run_setup_t {
    kg_setup::setup_t setup;
    bool scale_given = false; // the file or the command line names a scale
    std::string config_path;  // --config FILE; empty for none
    kg_setup::doc_value_t file; // the file's document; a null value without a file
};

class setup_options_t {
public:
    // Effects: adds the set-up's options and --config to cli's parser.
    explicit setup_options_t(command_line_t& cli);

    // Effects: after cli.parse: reads the file of --config, if any, and builds the set-up (see
    // the file's comment). The file's table subcommand (the subcommand's own options) and the
    // other subcommands' tables named in others are left to the caller. Throws usage_error
    // with the message to show.
    run_setup_t resolve(const std::string& subcommand, const std::vector<std::string>& others);

private:
    // An option of the set-up and the texts given for it, in order.
    struct given_t {
        std::string name;               // "--keys"
        std::vector<std::string> texts; // every value given (repeatable options keep them all)
        bool flag = false;              // a flag (texts: "true" or "false")
    };
    given_t& add(CLI::App& app, const std::string& name, const std::string& type, const std::string& help,
                 const std::string& group, bool repeatable);
    // A flag that gives option (its own name, or the option it negates) value_when_set.
    given_t& add_flag(CLI::App& app, const std::string& flag, const std::string& option, const std::string& help,
                      const std::string& group, const char* value_when_set);
    void apply(kg_setup::setup_t& setup, const given_t& given, bool& scale_given) const;

    std::map<std::string, given_t> given_; // by option name
    std::string config_;
};

} // namespace kg_app
