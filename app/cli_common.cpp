/*
 * Supplies the shared plumbing for the command-line subcommands. A signal handler records an
 * interrupt so the exit status can report it later. Option parsers turn strings into numbers,
 * number lists and times, throwing UsageError on bad input. ConsoleObserver prints stages,
 * progress, errors and results, taking the one static lock before printing so lines from different
 * observers never interleave. Chatter goes to stderr, and only finished files go to stdout.
 */
#include "cli_common.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <sstream>
#include <unistd.h>

namespace kelpie::cli {

// Shared by every ConsoleObserver, so all of them serialise their writes to the same streams.
std::mutex ConsoleObserver::s_lock;

namespace {

// Holds the number of the last signal caught; zero means no interrupt has happened.
std::atomic<int> g_interrupt{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

extern "C" void on_interrupt(int signo) {
    g_interrupt.store(signo);
}

} // namespace

const std::atomic<int>* install_interrupt_handlers() {
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND; // the second signal takes its default course
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    return &g_interrupt;
}

// Leaves the status unchanged unless a signal was recorded; otherwise it reports the signal and
// returns 128 plus its number, so SIGINT (2) gives 130.
int final_status(int status) {
    const int signo = g_interrupt.load();
    if (signo == 0)
        return status;
    std::fprintf(
        stderr,
        "kelpie-cli: interrupted (%s): the work in progress was cancelled and its temporary files removed\n",
        signo == SIGINT    ? "SIGINT"
        : signo == SIGTERM ? "SIGTERM"
                           : strsignal(signo));
    return 128 + signo;
}

double parse_number(const std::string& option, const std::string& value, double lo, double hi) {
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    // The empty check is needed because strtod accepts nothing from "" and still leaves end at the
    // terminator; the negated range test also rejects NaN.
    if (value.empty() || *end != '\0' || !(v >= lo && v <= hi)) {
        std::ostringstream s;
        s << option << ": '" << value << "' is not a number from " << lo << " to " << hi;
        throw UsageError{s.str()};
    }
    return v;
}

long long parse_integer(const std::string& option, const std::string& value, long long lo, long long hi) {
    char* end = nullptr;
    const long long v = std::strtoll(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || v < lo || v > hi)
        throw UsageError{option + ": '" + value + "' is not a whole number from " + std::to_string(lo) +
                         " to " + std::to_string(hi)};
    return v;
}

std::vector<double> parse_number_list(const std::string& option, const std::string& value,
                                      std::size_t count) {
    std::vector<double> out;
    std::stringstream in(value);
    std::string part;
    // A trailing comma yields no extra part, but an empty middle part such as "1,,2" fails in
    // parse_number; with count 3, "1,2" throws here.
    while (std::getline(in, part, ','))
        out.push_back(parse_number(option, part, -1e12, 1e12));
    if (out.size() != count)
        throw UsageError{option + ": expected " + std::to_string(count) + " comma-separated numbers, got '" +
                         value + "'"};
    return out;
}

date_time parse_date_time(const std::string& option, const std::string& value) {
    date_time t;
    char tail = 0;
    // tail catches any character after the minutes, which makes sscanf return 6 and rejects the
    // value; day is checked only against 31, not the month's length.
    if (std::sscanf(value.c_str(), "%d-%d-%d %d:%d%c", &t.year, &t.month, &t.day, &t.hour, &t.minute,
                    &tail) != 5 ||
        t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour < 0 || t.hour > 23 || t.minute < 0 ||
        t.minute > 59)
        throw UsageError{option + ": '" + value + "' is not a time of the form \"YYYY-MM-DD HH:MM\""};
    return t;
}

// m_tty records whether stderr is a terminal, which chooses between a redrawn bar and plain lines.
ConsoleObserver::ConsoleObserver(bool quiet) : m_quiet(quiet), m_tty(isatty(2) != 0) {}

void ConsoleObserver::end_bar() {
    if (m_barOpen) {
        std::fputc('\n', stderr);
        m_barOpen = false;
    }
}

void ConsoleObserver::on_stage(Stage stage, const std::string& file) {
    std::lock_guard<std::mutex> g(s_lock);
    m_stage = file + ": " + stage_caption(stage);
    // Resetting lets the first progress report of the new stage print even if it repeats the old
    // percentage.
    m_lastPercent = -1;
    if (m_quiet)
        return;
    end_bar();
    if (!m_tty)
        std::fprintf(stderr, "%s\n", m_stage.c_str());
}

void ConsoleObserver::on_progress(std::int64_t done, std::int64_t total) {
    if (m_quiet || total <= 0)
        return;
    // Integer percent capped at 100: 37 of 200 gives 18, so the bar below shows 3 of 20 marks.
    const int percent = static_cast<int>(std::min<std::int64_t>(100, done * 100 / total));
    std::lock_guard<std::mutex> g(s_lock);
    if (percent == m_lastPercent)
        return;
    if (m_tty) {
        const int filled = percent / 5;
        std::fprintf(stderr, "\r%-60.60s [%.*s%*s] %3d%%", m_stage.c_str(), filled, "####################",
                     20 - filled, "", percent);
        m_barOpen = true;
    } else if (percent % 25 == 0) {
        std::fprintf(stderr, "%s: %d%%\n", m_stage.c_str(), percent);
    }
    m_lastPercent = percent;
}

// Status text is dropped; the console shows only stages and percentages.
void ConsoleObserver::on_status(const std::string&) {}

// Messages print even in quiet mode.
void ConsoleObserver::on_message(const std::string& text) {
    std::lock_guard<std::mutex> g(s_lock);
    end_bar();
    std::fprintf(stderr, "%s\n", text.c_str());
}

void ConsoleObserver::on_error(const std::string& file, const std::string& reason) {
    std::lock_guard<std::mutex> g(s_lock);
    ++m_errors;
    end_bar();
    std::fprintf(stderr, "kelpie-cli: %s: %s\n", file.c_str(), reason.c_str());
}

void ConsoleObserver::on_file_done(const std::string& input, const std::string& output) {
    std::lock_guard<std::mutex> g(s_lock);
    end_bar();
    std::printf("%s -> %s\n", input.c_str(), output.c_str());
    // Flushing sends each result line at once, even when stdout is a pipe.
    std::fflush(stdout);
}

void ConsoleObserver::on_tool_output(const std::string& file, const std::string& line) {
    std::lock_guard<std::mutex> g(s_lock);
    if (m_quiet)
        return;
    end_bar();
    std::fprintf(stderr, "kelpie-cli: %s: %s\n", file.c_str(), line.c_str());
}

void ConsoleObserver::on_note(const std::string& file, const std::string& text) {
    // Notes are about the data (skipped files, capped settings, damaged traces): quiet hides chatter, not
    // these.
    std::lock_guard<std::mutex> g(s_lock);
    end_bar();
    std::fprintf(stderr, "kelpie-cli: %s: %s\n", file.c_str(), text.c_str());
}

} // namespace kelpie::cli
