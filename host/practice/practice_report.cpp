/*
 * Turns a passage's score into text, as a sentence for the summary or a CSV row for the history,
 * and keeps those rows in a file that only grows at its end. score_line and history_row share the
 * helpers for bars and decimals, so both show the same rounded figures. Reading and opening both
 * compare the file's first bytes with history_header before they trust the rest. A history_file_t
 * is opened, appended to and closed in that order; its first failure stays in failure_, stops
 * later appends and is what close returns.
 */
#include "host/practice/practice_report.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace kg_practice {
namespace {

// snprintf never writes past the buffer: text longer than 63 characters would be cut, not
// overflow.
std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string bars_text(const bar_range_t& bars)
{
    return bars.first == bars.last ? std::to_string(bars.first)
                                   : std::to_string(bars.first) + "-" + std::to_string(bars.last);
}

// Rounds to the nearest millisecond, halves away from zero: 1500 us gives 2, -1500 gives -2 and
// 499 gives 0.
long long ms_of(std::int64_t us) { return std::llround(double(us) / 1000.0); }

// A CSV field: quoted, its quotes doubled, when it holds a comma, a quote or a line end.
std::string csv_field(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    // For example, the title Trio, "Spring" becomes "Trio, ""Spring""", which read_history undoes.
    std::string quoted = "\"";
    for (const char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// A later library call may overwrite errno, so the text means something only close to the call
// that failed.
std::string system_reason() { return std::strerror(errno); }

} // namespace

const char* const history_header =
    "date,piece,bars,hands,mode,tempo,steps,right,wrong,missed,accuracy,seconds,complete\n";

std::string hands_words(hands_t hands)
{
    switch (hands) {
    case hands_t::right:
        return "right hand";
    case hands_t::left:
        return "left hand";
    default:
        return "both hands";
    }
}

std::string score_line(const loop_score_t& s)
{
    std::string line = "loop " + std::to_string(s.loop) + ", bars " + bars_text(s.bars) + ", " +
                       hands_words(s.hands) + ", tempo " + std::to_string(s.tempo_percent) + "%: " +
                       std::to_string(s.steps_played) + " of " + std::to_string(s.steps) + " steps, " +
                       std::to_string(s.right) + " notes right, " + std::to_string(s.wrong) + " wrong, " +
                       std::to_string(s.missed) + " missed, accuracy " + fixed(s.accuracy(), 1) + "%, " +
                       fixed(double(s.time_us) / 1e6, 1) + " s";
    // With no timed notes a zero median would read as "on time", so the timing is left out
    // altogether.
    if (s.mode == mode_t::follow && s.timed != 0) {
        // Rounded before its sign is looked at: -400 us becomes 0 and reads "on time", while
        // -12300 us reads "12 ms early".
        const long long median = ms_of(s.median_error_us);
        line += ", timing: median " +
                (median == 0 ? std::string("on time")
                             : std::to_string(median < 0 ? -median : median) + (median < 0 ? " ms early" : " ms late")) +
                ", 90% within " + std::to_string(ms_of(s.p90_error_us)) + " ms";
    }
    if (!s.complete)
        line += " (stopped)";
    return line;
}

std::string history_row(const loop_score_t& s, const std::string& date, const std::string& piece)
{
    // The fields must stay in history_header's order. Only the piece goes through csv_field; the
    // date is written as given, so a comma in it would shift the fields after it.
    return date + "," + csv_field(piece) + "," + bars_text(s.bars) + "," + hands_name(s.hands) + "," +
           (s.mode == mode_t::follow ? "follow" : "wait") + "," + std::to_string(s.tempo_percent) + "," +
           std::to_string(s.steps_played) + "," + std::to_string(s.right) + "," + std::to_string(s.wrong) + "," +
           std::to_string(s.missed) + "," + fixed(s.accuracy(), 1) + "," + fixed(double(s.time_us) / 1e6, 1) + "," +
           (s.complete ? "yes" : "no") + "\n";
}

std::string local_date_now()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own struct, where localtime would share a static one between
    // threads.
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::vector<std::vector<std::string>> read_history(const std::string& path, std::size_t max_rows,
                                                   std::size_t max_bytes)
{
    // Binary mode keeps the byte counts and offsets below equal to those in the file.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec))
            return {};
        throw history_error(path + ": cannot read: " + system_reason());
    }
    const std::string header = history_header;
    std::string first(header.size(), '\0');
    in.read(first.data(), std::streamsize(first.size()));
    // A file shorter than the header leaves fewer bytes; cutting to the count read tells an empty
    // file, which has no rows yet, from a foreign one.
    first.resize(std::size_t(in.gcount()));
    if (first.empty())
        return {};
    if (first != header)
        throw history_error(path + ": not a practice history (its first line is not the header)");
    // The whole header was read to get here, so the stream has no failure set and the seeks work;
    // a short read has returned or thrown above.
    in.seekg(0, std::ios::end);
    const std::uint64_t size = std::uint64_t(in.tellg()), rows_start = header.size();
    // From the byte before the bytes kept, so that a row that starts right there is whole.
    const std::uint64_t from = size - rows_start > max_bytes ? size - max_bytes - 1 : rows_start;
    // With size 1000 and max_bytes 100, from is 899 and the tail holds 101 bytes. If byte 899 is a
    // line end, the row at 900 is kept whole.
    std::string tail(std::size_t(size - from), '\0');
    in.seekg(std::streamoff(from));
    in.read(tail.data(), std::streamsize(tail.size()));
    tail.resize(std::size_t(in.gcount()));

    std::size_t at = 0;
    // Without a line end, find gives npos, min turns that into the last index, and at lands on
    // tail.size(), so no row is read.
    if (from > rows_start) // within a row, or at the end of one: on from the next line
        at = std::min(tail.find('\n'), tail.size() - 1) + 1;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row(1);
    bool quoted = false;
    // Quoted text is handled first, so a comma or line end inside quotes stays in its field. A row
    // is stored only at its line end, which leaves out one still being written.
    for (; at < tail.size(); ++at) {
        const char c = tail[at];
        if (quoted) {
            if (c != '"')
                row.back() += c;
            else if (at + 1 < tail.size() && tail[at + 1] == '"')
                row.back() += tail[++at];
            else
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.emplace_back();
        } else if (c == '\n') {
            rows.push_back(std::move(row));
            // A moved-from row has no dependable content; it must hold one empty field again for
            // row.back() to be valid.
            row.assign(1, std::string());
            // Dropping the oldest row as soon as there is one too many keeps at most max_rows in
            // memory, and none when max_rows is 0.
            if (rows.size() > max_rows)
                rows.erase(rows.begin());
        } else {
            row.back() += c;
        }
    }
    return rows;
}

history_file_t::~history_file_t()
{
    // close sets file_ to null, so a file closed there is not closed twice. A failure here is not
    // reported; call close to learn of it.
    if (file_)
        std::fclose(file_);
}

void history_file_t::open(const std::string& path)
{
    namespace fs = std::filesystem;
    path_ = path;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // Only a missing file counts as new here. When status fails for another reason the type is not
    // a regular file either, so the check below refuses it.
    bool fresh = status.type() == fs::file_type::not_found;
    if (!fresh) {
        // Checked before the file is opened to read, since opening a named pipe could wait for a
        // writer.
        if (!fs::is_regular_file(status))
            throw history_error(path + ": not a regular file, so not a practice history");
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw history_error(path + ": cannot read: " + system_reason());
        const std::string header = history_header;
        std::string first(header.size(), '\0');
        in.read(first.data(), std::streamsize(first.size()));
        first.resize(std::size_t(in.gcount()));
        fresh = first.empty();
        if (!fresh && first != header)
            throw history_error(path + ": not a practice history (its first line is not '" +
                                header.substr(0, header.size() - 1) +
                                "'); give a new file, or one that --history wrote");
    }
    file_ = std::fopen(path.c_str(), "a");
    if (!file_)
        throw history_error(path + ": cannot open to append: " + system_reason());
    // The header goes through append so that it is flushed at once and a failure lands in
    // failure_, which is thrown just below.
    if (fresh)
        append(history_header);
    if (!failure_.empty())
        throw history_error(failure_);
}

void history_file_t::append(const std::string& row)
{
    // After a failure nothing more is written, so no row follows one that may be half written, and
    // the first reason is kept.
    if (!file_ || !failure_.empty())
        return;
    // fputs may only fill the stdio buffer; the flush is what brings out an error such as a full
    // disk.
    if (std::fputs(row.c_str(), file_) == EOF || std::fflush(file_) != 0)
        failure_ = path_ + ": cannot write: " + system_reason();
}

std::string history_file_t::close()
{
    if (file_) {
        // fclose writes out what is still buffered, so it can fail too. The stream is gone either
        // way, hence file_ becomes null even then.
        if (std::fclose(file_) != 0 && failure_.empty())
            failure_ = path_ + ": cannot write: " + system_reason();
        file_ = nullptr;
    }
    return failure_;
}

} // namespace kg_practice
