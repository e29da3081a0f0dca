/*
 * Turns LED matrices over time into an SVG picture with one column per key and time running
 * downwards. The builder compares each frame with the codes it holds and records a run whenever a
 * lit key changes; finish closes what is still lit and sorts the runs. The renderer first works
 * out the legend, the scale and the layout, because the page size goes into the opening tag, and
 * then writes the elements. SVG paints in document order, so lanes come first, then meter and axis
 * lines, and the cells last, on top. Frames must be added in time order, and finish ends the
 * collection.
 */
#include "host/frames/svg_roll.h"

#include "host/colour/palette.h"
#include "host/frames/piano_keys.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <iterator>
#include <set>
#include <stdexcept>

namespace kg_frames {
namespace {

// Decimal text of v rounded to two places, independent of the C locale.
std::string num(double v)
{
    char buf[32];
    // Rounding a small negative value can give -0.0; the comparison with 0 below replaces it, so
    // "-0" is never written.
    const double rounded = std::round(v * 100) / 100;
    auto result = std::to_chars(buf, buf + sizeof buf, rounded == 0 ? 0.0 : rounded);
    return std::string(buf, result.ptr);
}

// The cast to unsigned char in the default case matters where char is signed: without it the bytes
// of UTF-8 text from 0x80 up would be negative, compare below 0x20 and turn into spaces.
std::string escape_xml(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // Control characters other than tab and newline are not allowed in XML 1.0.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n')
                out += ' ';
            else
                out += c;
        }
    }
    return out;
}

// The least average distance, in pixels, at which bar or beat lines are drawn.
constexpr double min_meter_spacing = 4;

// Axis step in seconds: the smallest of a readable series that leaves 30 pixels or more between
// ticks.
double axis_step_seconds(double pixels_per_second)
{
    // The steps must stay in ascending order, as the first that fits is taken. At 50 pixels per
    // second, 0.5 s gives 25 pixels and is passed over, and 1 s gives 50 and is chosen.
    static const double steps[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1800, 3600, 7200, 18000};
    for (double s : steps)
        if (s * pixels_per_second >= 30)
            return s;
    // At a very small scale no step reaches 30 pixels, and the longest is used although its ticks
    // lie closer.
    return steps[std::size(steps) - 1];
}

// An axis label: "2.5 s" for a picture shorter than a minute, "m:ss" (or "h:mm:ss") for one of
// a minute and more.
std::string axis_label(double seconds, bool minutes)
{
    if (!minutes)
        return num(seconds) + " s";
    // Rounding to whole seconds comes before the split, so a carry reaches the minutes: 119.6
    // becomes 120 and reads "2:00". 3725 reads "1:02:05".
    const unsigned long total = static_cast<unsigned long>(std::llround(seconds));
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%lu:%02lu", total / 60, total % 60);
    return text;
}

// The width a legend label takes at font size 11, with its swatch, roughly.
double legend_item_width(const std::string& label) { return 16 + 6.2 * double(label.size()) + 14; }

} // namespace

// Opens and closes runs by comparing the frame with the code held for each key. Equal times are
// accepted; a time that goes backwards throws before anything is changed.
void led_runs_builder_t::add(const led_frame_t& frame)
{
    if (frame.time_us < last_us_)
        throw std::invalid_argument("LED frames out of time order");
    last_us_ = frame.time_us;
    // The key count only grows. Keys that appear later start as unlit, so their since_ of 0 never
    // becomes the start of a run.
    if (frame.matrix.size() > code_.size()) {
        code_.resize(frame.matrix.size(), 0);
        since_.resize(frame.matrix.size(), 0);
    }
    for (size_t k = 0; k < code_.size(); ++k) {
        // A key beyond the end of a shorter matrix counts as unlit, which ends its run.
        const uint8_t c = k < frame.matrix.size() ? frame.matrix[k] : 0;
        if (c == code_[k])
            continue;
        // close reads the old code and start, so it must come before both are overwritten. A
        // change from one lit code to another gives two runs that meet at this time.
        close(k, frame.time_us);
        code_[k] = c;
        since_[k] = frame.time_us;
    }
}

// Records the run that key index k (0-based) has held until now, under its 1-based key number.
// Unlit keys and runs of no length are dropped, so of several frames with the same time only the
// last one shows.
void led_runs_builder_t::close(size_t k, uint64_t now)
{
    if (code_[k] != 0 && now > since_[k])
        runs_.push_back({k + 1, code_[k], since_[k], now});
}

std::vector<led_run_t> led_runs_builder_t::finish(uint64_t end_us)
{
    // An end before the last frame is moved up to it, so no run ends before it starts.
    end_us = std::max(end_us, last_us_);
    for (size_t k = 0; k < code_.size(); ++k) {
        close(k, end_us);
        // Clearing the code keeps a later close from recording the same run again.
        code_[k] = 0;
    }
    // Runs were stored in the order they ended: key 5 lit from 0 to 9 comes after key 2 lit from 3
    // to 4. Sorting puts key 5 first.
    std::stable_sort(runs_.begin(), runs_.end(), [](const led_run_t& a, const led_run_t& b) {
        return a.start_us != b.start_us ? a.start_us < b.start_us : a.key < b.key;
    });
    // A member is not moved implicitly on return; without std::move the whole vector would be
    // copied.
    return std::move(runs_);
}

std::vector<led_run_t> led_runs(const std::vector<led_frame_t>& frames, uint64_t end_us)
{
    led_runs_builder_t builder;
    for (const led_frame_t& frame : frames)
        builder.add(frame);
    return builder.finish(end_us);
}

std::string render_svg_roll(const std::vector<led_frame_t>& frames, uint64_t end_us,
                            const svg_roll_options_t& options)
{
    led_runs_builder_t builder;
    for (const led_frame_t& frame : frames)
        builder.add(frame);
    const size_t keys = builder.key_count();
    const uint64_t last_us = builder.last_time();
    // The end is raised to the last frame just as finish does it, so the axis reaches as far as
    // the runs.
    return render_svg_roll(builder.finish(end_us), keys, std::max(end_us, last_us), options);
}

std::string render_svg_roll(const std::vector<led_run_t>& runs, size_t keys, uint64_t end_us,
                            const svg_roll_options_t& options)
{
    // Keeps the unsigned subtraction for the duration below from wrapping when the end lies before
    // the start.
    end_us = std::max(end_us, options.start_us);
    std::set<uint8_t> codes;
    for (const led_run_t& r : runs)
        codes.insert(r.code);
    // Only codes that occur in the runs get an entry, in ascending order because the set is
    // sorted. When several options.legend entries name one code, the last non-empty label wins.
    std::vector<std::pair<uint8_t, std::string>> legend; // code, label; code 0: what stays dark
    for (uint8_t c : codes) {
        std::string label = "colour " + std::to_string(unsigned(c));
        for (const kg_colour::legend_entry_t& e : options.legend)
            if (e.code == c && !e.label.empty())
                label = e.label;
        legend.emplace_back(c, label);
    }
    for (const kg_colour::legend_entry_t& e : options.legend)
        if (e.code == 0 && !e.label.empty())
            legend.emplace_back(0, "dark: " + e.label);
    const std::string remark = !options.remark.empty() ? options.remark : runs.empty() ? "no key was lit" : "";

    const double kw = options.key_width;
    const double seconds = double(end_us - options.start_us) * options.time_scale / 1e6;
    // The scale shrinks when the roll would exceed max_height: 400 s within 20000 pixels allows at
    // most 50 pixels per second. Testing seconds first avoids a division by zero.
    const double pps = seconds > 0 ? std::min(options.pixels_per_second, double(options.max_height) / seconds)
                                   : options.pixels_per_second;
    const double left = 60, right = 10, title_h = 24, legend_row_h = 18, labels_h = 14, bottom = 20;
    const double remark_h = remark.empty() ? 0 : 18;
    const double roll_w = double(keys) * kw;
    // An empty roll that carries a remark still gets 20 pixels of height.
    const double roll_h = std::max(seconds * pps, remark.empty() ? 0.0 : 20.0);
    // The legend in rows as wide as the roll (or 600 pixels, for a few keys).
    const double legend_w = std::max(roll_w, 600.0);
    std::vector<std::pair<double, double>> legend_at; // x, y of each item
    double lx = left, ly = title_h + remark_h + 4, widest = 0;
    for (const auto& [code, label] : legend) {
        const double w = legend_item_width(label);
        // The test lx > left keeps an item wider than the whole row on the current row instead of
        // leaving an empty row before it.
        if (lx > left && lx + w > left + legend_w) {
            lx = left;
            ly += legend_row_h;
        }
        legend_at.emplace_back(lx, ly);
        lx += w;
        widest = std::max(widest, lx);
    }
    const double legend_h = legend.empty() ? 4 : ly + legend_row_h - (title_h + remark_h);
    const double top = title_h + remark_h + legend_h + labels_h;
    // The page must hold the widest of roll, legend and remark; the remark is estimated at 8
    // pixels a byte.
    const double width = std::max({left + roll_w + right, widest + right, left + 8 * double(remark.size())});
    const double height = top + roll_h + bottom;
    auto y_of = [&](uint64_t t) {
        // Converting to double before subtracting gives a time before start_us a negative offset
        // instead of a wrapped, huge one.
        return top + (double(t) - double(options.start_us)) * options.time_scale / 1e6 * pps;
    };

    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) + "\" height=\"" +
           num(height) + "\" viewBox=\"0 0 " + num(width) + " " + num(height) +
           "\" font-family=\"sans-serif\">\n";
    svg += "<title>" + escape_xml(options.title) + "</title>\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    svg += "<text x=\"" + num(left) + "\" y=\"17\" font-size=\"14\">" + escape_xml(options.title) +
           "</text>\n";
    if (!remark.empty())
        svg += "<text class=\"remark\" x=\"" + num(left) + "\" y=\"" + num(title_h + 12) +
               "\" font-size=\"12\" fill=\"#555555\">" + escape_xml(remark) + "</text>\n";

    svg += "<g class=\"legend\" font-size=\"11\">\n";
    for (std::size_t i = 0; i < legend.size(); ++i) {
        const auto [x, y] = legend_at[i];
        // The code 0 text closes the fill attribute's quote itself and opens a second attribute,
        // whose quote the text after fill closes. The result is an unfilled swatch with a dashed
        // outline.
        const std::string fill = legend[i].first == 0 ? "none\" stroke-dasharray=\"2 1"
                                                       : kg_colour::hex_colour(options.palette.colour[legend[i].first]);
        svg += "<rect class=\"swatch\" x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"12\" height=\"12\" fill=\"" +
               fill + "\" stroke=\"#333333\" stroke-width=\"0.5\"/>";
        svg += "<text x=\"" + num(x + 16) + "\" y=\"" + num(y + 10) + "\">" + escape_xml(legend[i].second) +
               "</text>\n";
    }
    svg += "</g>\n";

    svg += "<g class=\"lanes\">\n";
    for (size_t k = 0; k < keys; ++k) {
        const unsigned note = options.lowest_note + unsigned(k);
        const double x = left + double(k) * kw;
        svg += "<rect class=\"lane\" x=\"" + num(x) + "\" y=\"" + num(top) + "\" width=\"" +
               num(kw) + "\" height=\"" + num(roll_h) + "\" fill=\"" +
               (is_black_key(note) ? "#e2e2e2" : "#fbfbfb") + "\"/>";
        if (note % 12 == 0)
            svg += "<text x=\"" + num(x) + "\" y=\"" + num(top - 3) + "\" font-size=\"9\">" +
                   escape_xml(note_name(note)) + "</text>";
        svg += "\n";
    }
    svg += "</g>\n";

    // The bars and beats, each kind when its lines lie far enough apart to be told apart.
    auto apart = [&](const std::vector<uint64_t>& lines) {
        // This is the average gap, and the unsigned difference needs the lines in ascending order.
        // Five lines over 2 s at 10 pixels per second are 20 / 4 = 5 pixels apart and are drawn.
        return lines.size() >= 2 &&
               double(lines.back() - lines.front()) / 1e6 * pps / double(lines.size() - 1) >= min_meter_spacing;
    };
    auto meter_line = [&](uint64_t song_us, const char* kind, const char* colour, const char* stroke_width) {
        // Unlike y_of, this takes song_us as counted from the top of the roll, with no start
        // offset or time_scale applied.
        const double y = top + double(song_us) / 1e6 * pps;
        svg += "<line class=\"" + std::string(kind) + "\" x1=\"" + num(left) + "\" y1=\"" + num(y) + "\" x2=\"" +
               num(left + roll_w) + "\" y2=\"" + num(y) + "\" stroke=\"" + colour + "\" stroke-width=\"" + stroke_width +
               "\"/>";
        return y;
    };
    if (apart(options.beat_lines_us) || apart(options.bar_lines_us)) {
        svg += "<g class=\"meter\">\n";
        if (apart(options.beat_lines_us))
            for (const uint64_t t : options.beat_lines_us)
                if (double(t) / 1e6 <= seconds) {
                    meter_line(t, "beat", "#dddddd", "0.5");
                    svg += "\n";
                }
        if (apart(options.bar_lines_us))
            for (std::size_t b = 0; b < options.bar_lines_us.size(); ++b) {
                const uint64_t t = options.bar_lines_us[b];
                // Stopping at the first bar past the end relies on ascending order.
                if (double(t) / 1e6 > seconds)
                    break;
                const double y = meter_line(t, "bar", "#999999", "1");
                svg += "<text class=\"bar-number\" x=\"" + num(left + 2) + "\" y=\"" + num(y + 8) +
                       "\" font-size=\"8\" fill=\"#777777\">" + std::to_string(b + 1) + "</text>\n";
            }
        svg += "</g>\n";
    }

    const double step = axis_step_seconds(pps);
    const bool minutes = seconds >= 60;
    svg += "<g class=\"axis\" font-size=\"10\" text-anchor=\"end\">\n";
    svg += "<text class=\"axis-title\" x=\"" + num(left - 10) + "\" y=\"" + num(top - 3) + "\">" +
           (minutes ? "m:ss" : "time") + "</text>\n";
    svg += "<line x1=\"" + num(left - 4) + "\" y1=\"" + num(top) + "\" x2=\"" + num(left - 4) +
           "\" y2=\"" + num(top + roll_h) + "\" stroke=\"#333333\"/>\n";
    // Multiplying the index avoids the error that repeated addition would build up. The tolerance
    // keeps a tick that falls on the end: 3 * 0.1 comes out slightly above 0.3.
    for (unsigned i = 0; double(i) * step <= seconds + 1e-9; ++i) {
        const double s = double(i) * step;
        const double y = top + s * pps;
        svg += "<line x1=\"" + num(left - 8) + "\" y1=\"" + num(y) + "\" x2=\"" +
               num(left + roll_w) + "\" y2=\"" + num(y) + "\" stroke=\"#cccccc\" stroke-width=\"0.5\"/>";
        svg += "<text class=\"tick\" x=\"" + num(left - 10) + "\" y=\"" + num(y + 3.5) + "\">" +
               axis_label(s, minutes) + "</text>\n";
    }
    svg += "</g>\n";

    svg += "<g class=\"cells\">\n";
    for (const led_run_t& r : runs) {
        const double y = y_of(r.start_us);
        // A run shorter than one pixel is still drawn one pixel high, so brief flashes stay
        // visible.
        const double h = std::max(1.0, y_of(r.end_us) - y);
        svg += "<rect class=\"cell\" data-key=\"" + std::to_string(r.key) + "\" data-code=\"" +
               std::to_string(unsigned(r.code)) + "\" x=\"" + num(left + double(r.key - 1) * kw) +
               "\" y=\"" + num(y) + "\" width=\"" + num(kw) + "\" height=\"" + num(h) +
               "\" fill=\"" + kg_colour::hex_colour(options.palette.colour[r.code]) +
               "\" stroke=\"#555555\" stroke-width=\"0.25\"/>\n";
    }
    svg += "</g>\n</svg>\n";
    return svg;
}

} // namespace kg_frames
