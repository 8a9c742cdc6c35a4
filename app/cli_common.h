// Shared pieces of the command-line tool: option parsing helpers and the console observer.
#pragma once

#include "pipelines/ConversionEngine.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelpie::cli {

// Exit statuses: everything succeeded, some file failed, the command line was wrong.
inline constexpr int kOk = 0;
inline constexpr int kFileFailed = 1;
inline constexpr int kUsage = 2;

struct UsageError {
    std::string text;
};

// SIGINT and SIGTERM cancel the work in progress: the engines poll this, set to the signal's number.
// A second signal ends the tool at once (its working folders go at the next start).
const std::atomic<int>* install_interrupt_handlers();
// 128 + the signal's number after an interruption (with a message), else `status`.
int final_status(int status);

// Parses "A,B,C" into three numbers; throws UsageError naming the option otherwise.
std::vector<double> parse_number_list(const std::string& option, const std::string& value, std::size_t count);
double parse_number(const std::string& option, const std::string& value, double lo, double hi);
long long parse_integer(const std::string& option, const std::string& value, long long lo, long long hi);
// "YYYY-MM-DD HH:MM"
date_time parse_date_time(const std::string& option, const std::string& value);

// Prints stages, progress, messages and errors on stderr: a bar on a terminal, plain lines otherwise.
class ConsoleObserver : public EngineObserver {
  public:
    explicit ConsoleObserver(bool quiet);
    void on_stage(Stage stage, const std::string& file) override;
    void on_progress(std::int64_t done, std::int64_t total) override;
    void on_status(const std::string& text) override;
    void on_message(const std::string& text) override;
    void on_error(const std::string& file, const std::string& reason) override;
    void on_note(const std::string& file, const std::string& text) override;
    void on_file_done(const std::string& input, const std::string& output) override;
    void on_tool_output(const std::string& file, const std::string& line) override;
    int errors() const { return m_errors; }

  private:
    void end_bar();
    bool m_quiet;
    bool m_tty;
    std::string m_stage;
    int m_lastPercent = -1;
    bool m_barOpen = false;
    int m_errors = 0;
    static std::mutex s_lock; // several engines may print at once
};

} // namespace kelpie::cli
