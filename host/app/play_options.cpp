/*
 * Turns command-line text and a TOML set-up file into a kg_setup::setup_t, and keeps the
 * subcommand's own options as labelled text. Parsing fills two stores: setup_options_t gathers the
 * texts given for each set-up option, and run_options_t lets CLI11 write into its map entries.
 * After parsing, setup_options_t::resolve applies the file first and the gathered texts on top,
 * each through apply_text to a field path of the model. The caller then hands the file's
 * subcommand table to run_options_t::take_table, which fills the gaps the command line left. CLI11
 * holds references into both maps, so neither object may be moved or copied between adding options
 * and parsing.
 */
#include "host/app/play_options.h"

#include "host/leds/output_scheme.h"
#include "host/setup/setup_error.h"
#include "host/setup/setup_toml.h"

#include <cstdio>

namespace kg_app {
namespace {

using kg_setup::doc_value_t;

// The options that set one field of the model, by the field's path in the set-up document.
struct plain_option_t {
    // The name as setup_options_t registers it, dashes included; apply compares it with
    // given_t::name.
    const char* name;
    const char* path;
};
// Each of these takes the last text given and sets the field at its path, with the range checks
// left to apply_field. --dark maps to keyboard.enable, whose sense is the opposite, so its flag
// gives the text "false". --scale, --disable and --out are in neither table, as apply builds their
// values itself.
constexpr plain_option_t plain_options[] = {
    {"--keys", "keyboard.keys"},       {"--lowest", "keyboard.lowest"},     {"--transpose", "keyboard.transpose"},
    {"--sustain", "keyboard.sustain"}, {"--dark", "keyboard.enable"},        {"--out-channel", "leds.out_channel"},
    {"--leds", "leds.count"},          {"--leds-per-key", "leds.per_key"},   {"--led-offset", "leds.offset"},
    {"--led-reverse", "leds.reverse"}, {"--brightness", "leds.brightness"}, {"--fps", "leds.fps"},
    {"--fade", "leds.fade"},           {"--gamma", "leds.gamma"},            {"--strip", "leds.strip"},
    {"--color-order", "leds.color_order"},
};

// The options that take KEY=VALUE, each setting the member KEY of a table of the model.
struct keyed_option_t {
    const char* name;
    const char* table;
    // The expected shape, quoted in the usage_error when a text does not split into key and value.
    const char* form;
};
// KEY is appended to the table's path, so "--key-note 5=C4" sets keyboard.notes.5 to "C4".
// --priority needs one more path step, which apply adds.
constexpr keyed_option_t keyed_options[] = {
    {"--color", "palette", "CODE=#RRGGBB[/VELOCITY]"},
    {"--key-note", "keyboard.notes", "KEY=NOTE"},
    {"--channel-color", "channels", "CH=COLOUR"},
    {"--key", "direct_keys", "KEY=COLOUR"},
    {"--priority", "sources", "SOURCE=N"},
};

// Splits "KEY=VALUE"; throws usage_error naming option and its form otherwise.
std::pair<std::string, std::string> key_and_value(const std::string& text, const std::string& option,
                                                  const char* form)
{
    const std::size_t eq = text.find('=');
    // The key becomes a step of a dotted path, so a dot in it would reach a different field. With
    // no dot, find returns npos, which is never less than eq. A dot after the '=' is allowed, and
    // so is an empty value: "5=" gives "5" and "".
    if (eq == std::string::npos || eq == 0 || text.find('.') < eq)
        throw usage_error(option + ": must be " + form + ", not '" + text + "'");
    return {text.substr(0, eq), text.substr(eq + 1)};
}

// Returns: a line for each kind of LED output, from the table of kinds: its form, then its help
// (whose further lines line up under the first).
std::string output_kinds_help()
{
    constexpr std::size_t form_width = 31;
    std::string help;
    for (const kg_leds::output_scheme_t* scheme : kg_leds::output_schemes()) {
        std::string form(scheme->form);
        // A form of 20 characters gets 11 spaces, so its help begins at column 33 after the indent
        // of 2. A form of 31 or more gets a single space and pushes its first help line to the
        // right.
        help += "\n  " + form + std::string(form.size() < form_width ? form_width - form.size() : 1, ' ');
        for (const char c : scheme->help)
            help += c == '\n' ? "\n" + std::string(form_width + 2, ' ') : std::string(1, c);
    }
    return help;
}

// Keeps empty items, so callers can refuse them: "a,,b" gives three items, "a," gives "a" and "",
// and an empty text gives one empty item.
std::vector<std::string> split_commas(const std::string& text)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    // The bound includes text.size() so that a trailing comma yields its empty last item. For
    // "a,", start goes 0, 2, 3: at 2 the search finds nothing, comma is clamped to 2 and "" is
    // added, then 3 ends the loop.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        items.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return items;
}

// Applies one field from the command line; a bad value becomes a usage_error naming option, and
// the field when the option sets many (KEY=VALUE) or the field is not the option's own.
void apply_text(kg_setup::setup_t& setup, const std::string& option, const std::string& path, doc_value_t value,
                bool keyed = false)
{
    try {
        kg_setup::apply_field(setup, path, value);
    } catch (const kg_setup::setup_error& e) {
        // A failure in the option's own field needs no field name, since the option already says
        // it. The dot in the prefix test keeps a longer sibling name from passing as a child of
        // path. Keyed options name the field each time, because one option can set many.
        const bool own = !keyed && (e.field().empty() || e.field() == path || e.field().starts_with(path + "."));
        throw usage_error(option + ": " + (own ? "" : e.field() + ": ") + e.reason());
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The subcommand's own options.

void run_options_t::add_value(CLI::App& app, const std::string& name, const std::string& type, const std::string& help,
                              const std::string& group)
{
    option_t& option = options_[name];
    // CLI11 keeps a reference to option.text and writes it during parsing; a std::map entry stays
    // at its address when others are added, so the reference holds.
    option.cli = app.add_option("--" + name, option.text, help)->type_name(type)->group(group);
    order_.push_back(name);
}

void run_options_t::add_flag(CLI::App& app, const std::string& name, const std::string& help, const std::string& group)
{
    option_t& option = options_[name];
    option.is_flag = true;
    option.cli = app.add_flag("--" + name, option.set, help)->group(group);
    order_.push_back(name);
}

// Copies what CLI11 parsed into value, once. Before parsing count() is 0 and nothing is settled,
// so an early call does no harm. A value that is already there stays, which is why take_table must
// settle an option before it looks at the file's value.
void run_options_t::settle(option_t& option, const std::string& name) const
{
    if (!option.value && option.cli->count() > 0)
        option.value = run_value_t{option.is_flag ? (option.set ? "true" : "false") : option.text, "--" + name};
}

// Requires parsing to be done, or the command line could not take precedence. Members are handled
// in turn, so an error leaves the earlier ones filled in.
void run_options_t::take_table(const doc_value_t& table, const std::string& file, const std::string& table_name)
{
    using kind_t = doc_value_t::kind_t;
    if (table.kind != kind_t::table)
        throw kg_setup::setup_error(table_name, "must be a table, not " + kg_setup::shown(table), file, table.line);
    for (const auto& [key, value] : table.members) {
        std::string name = key;
        // File keys use underscores and options_ uses dashes: svg_height is looked up as
        // "svg-height".
        for (char& c : name)
            c = c == '_' ? '-' : c;
        const auto it = options_.find(name);
        const std::string field = table_name + "." + key;
        // A key written with a dash is refused even where the option exists; otherwise svg-height
        // and svg_height would be two spellings of one option in the same table.
        if (it == options_.end() || key.find('-') != std::string::npos) {
            std::string known;
            // order_ lists the names as they were added, where the map would give them
            // alphabetically; they are turned back to the file's spelling.
            for (const std::string& n : order_) {
                std::string k = n;
                for (char& c : k)
                    c = c == '-' ? '_' : c;
                known += (known.empty() ? "" : ", ") + k;
            }
            throw kg_setup::setup_error(field, "unknown key (known: " + known + ")", file, value.line);
        }
        option_t& option = it->second;
        settle(option, name);
        // The key has been checked by now, but the type of a file value that the command line
        // overrides is not.
        if (option.value)
            continue; // the command line's
        std::string text;
        if (option.is_flag) {
            if (value.kind != kind_t::boolean)
                throw kg_setup::setup_error(field, "must be true or false, not " + kg_setup::shown(value), file,
                                            value.line);
            text = value.boolean ? "true" : "false";
        } else if (value.kind == kind_t::string) {
            text = value.string;
        } else if (value.kind == kind_t::integer || value.kind == kind_t::real) {
            // Numbers are stored as text, so whoever reads the option parses a file value and a
            // command-line value in the same way.
            text = kg_setup::shown(value);
        } else {
            throw kg_setup::setup_error(field, "must be a string or a number, not " + kg_setup::shown(value), file,
                                        value.line);
        }
        // The label has the form "FILE:LINE: play.speed", so an error found much later still
        // points to the line of the file.
        option.value = run_value_t{text, file + ":" + std::to_string(value.line) + ": " + field};
    }
}

// Null means either that the option was not given or that no such option was added, so a misspelt
// name looks like an absent option. The pointer leads into the map entry and is good for as long
// as this object lives.
const run_value_t* run_options_t::value(const std::string& name) const
{
    const auto it = options_.find(name);
    if (it == options_.end())
        return nullptr;
    option_t& option = it->second;
    settle(option, name);
    return option.value ? &*option.value : nullptr;
}

// Both sources store exactly "true" or "false" for a flag, so comparing the text is enough. A flag
// that was not given counts as false.
bool run_options_t::flag(const std::string& name) const
{
    const run_value_t* v = value(name);
    return v && v->text == "true";
}

// ---------------------------------------------------------------------------------------------
// The set-up.

setup_options_t::given_t& setup_options_t::add(CLI::App& app, const std::string& name, const std::string& type,
                                               const std::string& help, const std::string& group, bool repeatable)
{
    // The callback below captures this entry by reference and runs during parsing, long after add
    // returns; the map keeps the entry in place.
    given_t& given = given_[name];
    given.name = name;
    // The vector type gathers the texts of a repeated option. Without allow_extra_args(false) one
    // occurrence could also swallow the arguments after it, as "1=red 2=blue" after a single
    // --key.
    CLI::Option* option =
        app.add_option_function<std::vector<std::string>>(
               name, [&given](const std::vector<std::string>& texts) { given.texts = texts; }, help)
            ->type_name(type)
            ->group(group)
            ->allow_extra_args(false);
    if (repeatable)
        option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    return given;
}

setup_options_t::given_t& setup_options_t::add_flag(CLI::App& app, const std::string& flag, const std::string& option,
                                                    const std::string& help, const std::string& group,
                                                    const char* value_when_set)
{
    // Keyed by option and not by flag, so --sustain and --no-sustain share one entry and add
    // "true" or "false" to it; apply then reads the last text.
    given_t& given = given_[option];
    given.name = option;
    given.flag = true;
    // The lambda keeps the pointer value_when_set, not a copy, so the text must last until parsing
    // ends, as a string literal does.
    app.add_flag_callback(flag, [&given, value_when_set] { given.texts.push_back(value_when_set); }, help)
        ->group(group);
    return given;
}

// Registers the options and with them the entries of given_. Each name in resolve's order list
// needs an entry made here, or given_.at throws std::out_of_range. A new option therefore needs
// three edits: here, in that list, and in apply or one of its tables.
setup_options_t::setup_options_t(command_line_t& cli)
{
    CLI::App& app = cli.app();
    app.add_option("--config", config_,
                   "a set-up file (TOML, as examples/setup.toml, installed in\n"
                   "share/doc/keyglow): any option below and the subcommand's own;\n"
                   "the command line overrides it")
        ->type_name("FILE")
        ->group("Set-up");

    const std::string keyboard = "Keyboard (a NOTE is a MIDI note 0 to 127 or a name: C4 = 60, A0 = 21, C#4, Db4)";
    add(app, "--keys", "N", "number of keys, 1 to 65536 (default 88)", keyboard, false);
    add(app, "--lowest", "NOTE", "the note of key 1 (default A0 = 21): key k plays lowest + k - 1", keyboard, false);
    add(app, "--key-note", "KEY=NOTE", "key KEY plays NOTE instead (repeatable)", keyboard, true);
    add(app, "--transpose", "N", "semitones, -127 to 127 (default 0; +12: an octave up)", keyboard, false);
    add_flag(app, "--sustain", "--sustain", "the sustain pedal (controller 64) holds keys lit", keyboard, "true");
    add_flag(app, "--no-sustain", "--sustain", "the sustain pedal holds nothing (the default)", keyboard, "false");
    add_flag(app, "--dark", "--dark", "every key dark (master enable off) until a set-up lights them",
             keyboard, "false");

    const std::string colours =
        "Colours (a COLOUR is a name: red, green, blue, yellow, ...; #RRGGBB; off; or a code 0 to 255)";
    add(app, "--channel-color", "CH=COLOUR",
        "the colour of MIDI channel CH, 1 to 16 (repeatable; default:\n"
        "channel n has code n, its own colour; channel 10, drums, off)",
        colours, true);
    add(app, "--scale", "NOTE[=COLOUR],...",
        "direct notes lit under the music (default colour code 4,\n"
        "yellow), e.g. C4,E4=red,G4; \"\" for none (the demo has its own)",
        colours, false);
    add(app, "--key", "KEY=COLOUR", "a direct key: key KEY (1 to keys) lit in COLOUR (repeatable)", colours, true);
    add(app, "--priority", "SOURCE=N",
        "the priority of source midi, scale or keys, 1 to 4: the smallest\n"
        "wins, 4 never shows (repeatable; default midi=1,scale=2,keys=3)",
        colours, true);
    add(app, "--disable", "SOURCE=COLOUR,...", "colours that source midi, scale or keys never shows (repeatable)",
        colours, true);
    add(app, "--color", "CODE=#RRGGBB[/VELOCITY]",
        "the colour of code 1 to 255 everywhere, and its velocity 1 to\n"
        "127 for key lights (repeatable; default: 16 colours, repeated)",
        colours, true);

    const std::string leds = "LED outputs";
    // The kinds of output in this help come from the table of output schemes, so a scheme added
    // there appears without a change here.
    add(app, "--out", "OUTPUT", "light LEDs (repeatable, up to 16):" + output_kinds_help(), leds, true);
    add(app, "--out-channel", "N", "MIDI channel of key lights, 1 to 16 (default 1)", leds, false);
    add(app, "--leds", "N", "LEDs on the strip, 1 to 1048576 (default: up to the last key's)", leds, false);
    add(app, "--leds-per-key", "X", "LEDs a key takes, 0.01 to 64 (default 1)", leds, false);
    add(app, "--led-offset", "N", "the LED where key 1 begins, 0 to 1048575 (default 0)", leds, false);
    add_flag(app, "--led-reverse", "--led-reverse", "the strip runs from the top key down", leds, "true");
    add(app, "--brightness", "PERCENT", "of the strips, 0 to 100 (default 100)", leds, false);
    add(app, "--fps", "N", "most frames an output sends a second, 1 to 1000 (default 60)", leds, false);
    add(app, "--fade", "MS", "a key that goes dark fades out over MS ms, 0 to 60000 (default 0)", leds, false);
    add(app, "--gamma", "X", "of the strips, after the brightness, 0.5 to 4 (default 1: none;\n"
        "2.2 to 2.8 suits most LED strips)", leds, false);
    add(app, "--strip", "TYPE", "the chips of spi: strips: ws2812 (default), sk6812, sk6812-rgbw,\n"
        "apa102 or sk9822", leds, false);
    add(app, "--color-order", "ORDER", "their colours' order on the wire: GRB, BGR, ..., GRBW for RGBW\n"
        "(default: the chips' own)", leds, false);
}

// Requires at least one text in given, since back() on an empty vector is undefined; resolve skips
// the entries without any. The two tables are tried first, then the options with a syntax of their
// own.
void setup_options_t::apply(kg_setup::setup_t& setup, const given_t& given, bool& scale_given) const
{
    const std::string& name = given.name;
    for (const plain_option_t& o : plain_options) {
        if (name != o.name)
            continue;
        apply_text(setup, name, o.path, doc_value_t::text(given.texts.back()));
        return;
    }
    for (const keyed_option_t& o : keyed_options) {
        if (name != o.name)
            continue;
        for (const std::string& text : given.texts) {
            auto [key, value] = key_and_value(text, name, o.form);
            const std::string table = o.table;
            // "--priority midi=2" sets sources.midi.priority, whereas "--key 5=red" sets
            // direct_keys.5.
            const std::string path =
                name == "--priority" ? table + "." + key + ".priority" : table + "." + key;
            apply_text(setup, name, path, doc_value_t::text(value), true);
        }
        return;
    }
    if (name == "--scale") {
        // The option replaces the file's scale as a whole; without the clear, its notes would be
        // added to those of the file. scale_given is set even for an empty text, so "no notes" can
        // be told from "no scale named".
        setup.scale.clear();
        scale_given = true;
        const std::string& text = given.texts.back();
        // split_commas would turn the empty text into one empty item, which the note check below
        // refuses.
        if (text.empty())
            return;
        for (const std::string& item : split_commas(text)) {
            const std::size_t eq = item.find('=');
            // Without an '=', eq is npos and substr returns the whole item. "C4,E4=red" thus sets
            // scale.C4 to the default code and scale.E4 to "red".
            const std::string note = item.substr(0, eq);
            const std::string colour =
                eq == std::string::npos ? std::to_string(kg_setup::default_scale_code) : item.substr(eq + 1);
            // An empty note comes from a doubled or trailing comma; a dot would add a step to the
            // path.
            if (note.empty() || note.find('.') != std::string::npos)
                throw usage_error("--scale: must be NOTE[=COLOUR],..., not '" + text + "'");
            apply_text(setup, name, "scale." + note, doc_value_t::text(colour), true);
        }
    } else if (name == "--disable") {
        for (const std::string& text : given.texts) {
            auto [source, colours] = key_and_value(text, name, "SOURCE=COLOUR[,COLOUR...]");
            const std::string path = "sources." + source + ".disabled";
            // "midi=red,blue" sets sources.midi.disabled to the list "red", "blue"; the commas are
            // split after the '=' has been found.
            apply_text(setup, name, path, doc_value_t::texts(split_commas(colours)), true);
        }
    } else if (name == "--out") {
        // All the outputs go in as one list in a single call, so the field sees them together.
        apply_text(setup, name, "leds.outputs", doc_value_t::texts(given.texts));
    }
}

// Expects parsing to be done. Errors from the file and from the options both leave as usage_error.
// run.file is kept in the result so that the caller can read the subcommand's own table from it.
run_setup_t setup_options_t::resolve(const std::string& subcommand, const std::vector<std::string>& others)
{
    run_setup_t run;
    run.config_path = config_;
    try {
        if (!config_.empty()) {
            run.file = kg_setup::read_toml_file(config_);
            // apply_document is told to pass over the tables of this subcommand and of the others,
            // as they hold no fields of the model.
            std::vector<std::string> skip = others;
            skip.push_back(subcommand);
            kg_setup::apply_document(run.setup, run.file, config_, skip);
            // The presence of the member counts, not its content, so an empty scale in the file is
            // still a scale that was named.
            run.scale_given = run.file.member("scale") != nullptr;
        }
    } catch (const kg_setup::setup_error& e) {
        throw usage_error(e.what());
    }
    // The palette first, then the keyboard (keys are checked against the key count), then the rest.
    const char* order[] = {"--color",       "--keys",   "--lowest",     "--key-note",     "--transpose",
                           "--sustain",     "--dark",   "--channel-color", "--scale",     "--key",
                           "--priority",    "--disable", "--out",       "--out-channel",  "--leds",
                           "--leds-per-key", "--led-offset", "--led-reverse", "--brightness", "--fps",
                           "--fade",        "--gamma",  "--strip",      "--color-order"};
    // This order is fixed and does not follow the command line: "--key 90=red --keys 100" has the
    // key count set before key 90 is applied.
    for (const char* name : order) {
        const given_t& given = given_.at(name);
        if (!given.texts.empty())
            apply(run.setup, given, run.scale_given);
    }
    return run;
}

} // namespace kg_app
