// Small pieces the conversion engine shares: how it reports to its caller (progress, status line,
// messages) and how it runs the external codec programs.
#pragma once

#include "codec/status.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace kelpie {

// The stages of a conversion, in the order they run.
enum class Stage { scanning, transcribing, encoding, rejected_energy, decoding };
// The caption the window's labels and the status line show for a stage ("Scanning Input Segy File", ...).
const char* stage_caption(Stage stage);

// What the engine tells its caller. The window shows these in its status strip, progress bar and
// message boxes; the command-line tool prints them. Every method has a quiet default.
class EngineObserver {
  public:
    virtual ~EngineObserver() = default;
    // A stage of work begins on a file.
    virtual void on_stage(Stage /*stage*/, const std::string& /*file*/) {}
    // Work done within the current stage; total may be 0 when unknown.
    virtual void on_progress(std::int64_t /*done*/, std::int64_t /*total*/) {}
    // The status line.
    virtual void on_status(const std::string& /*text*/) {}
    // The scan of a file to encode measured its samples' precision (the window's "Calculated  Bits/Sample").
    virtual void on_calculated_bits(int /*bits*/) {}
    // A message the user must see (the window's message boxes), with the system's exact texts.
    virtual void on_message(const std::string& /*text*/) {}
    // A file failed; the batch goes on with the next one.
    virtual void on_error(const std::string& /*file*/, const std::string& /*reason*/) {}
    // A note about a file that is not a failure (for example a setting that had to be capped).
    virtual void on_note(const std::string& /*file*/, const std::string& /*text*/) {}
    // A file was converted: where its result is.
    virtual void on_file_done(const std::string& /*input*/, const std::string& /*output*/) {}
    // A line a codec program printed while working on a file (warnings, progress).
    virtual void on_tool_output(const std::string& /*file*/, const std::string& /*line*/) {}
};

// The folder of the running program; empty when it cannot be told.
std::string running_program_dir();

// Runs one file's work so that whatever it throws becomes that file's error: a batch goes on with the
// next file, and the work's scoped folders and files are gone by then.
template <class Result, class Work>
Result guard_file(EngineObserver& obs, const std::string& file, Work&& work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        obs.on_error(file, "not enough memory to convert this file");
    } catch (const std::exception& e) {
        obs.on_error(file, e.what());
    }
    return Result{};
}

// The outcome of one run of an external program.
struct ProcessResult {
    bool started = false;
    bool cancelled = false;  // killed because cancellation was requested
    int exit_code = -1;      // the program's exit status when it ended by itself
    std::string error;       // why it did not start
    std::string diagnostics; // the last lines the program printed (standard output and error)
};

// Why a codec run failed, with the program's own last line: "the encoder failed (exit status 1): ...".
std::string codec_failure(const std::string& what, const ProcessResult& pr);

// Runs an external program by name through the search path. Tests substitute a fake.
class ProcessRunner {
  public:
    virtual ~ProcessRunner() = default;
    // `arguments` are the program's arguments, one each, passed as they are (no shell, no quoting). The
    // program runs in `working_dir`; `cancelled` is polled while it runs and the program is killed when it
    // returns true.
    virtual ProcessResult run(const std::string& program, const std::vector<std::string>& arguments,
                              const std::string& working_dir, const std::function<bool()>& cancelled) = 0;
    // Receives each line the program prints while it runs, when set.
    std::function<void(const std::string&)> on_output_line;
};

// The real runner: starts the program with its output captured, polls it, kills it on cancellation. The
// program dies with the thread that started it, so a killed tool leaves no codec running behind it.
class SubprocessRunner : public ProcessRunner {
  public:
    explicit SubprocessRunner(int poll_ms = 50) : m_pollMs(poll_ms) {}
    // Programs are looked for here first, then on the search path: the codec programs installed beside
    // the running program win over any others. The running program's folder by default.
    std::string program_dir = running_program_dir();
    ProcessResult run(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& working_dir, const std::function<bool()>& cancelled) override;

  private:
    int m_pollMs;
};

// A folder that is removed with everything in it when this object goes away.
class ScopedFolder {
  public:
    explicit ScopedFolder(std::string path = {}) : m_path(std::move(path)) {}
    ~ScopedFolder();
    ScopedFolder(const ScopedFolder&) = delete;
    ScopedFolder& operator=(const ScopedFolder&) = delete;
    const std::string& path() const { return m_path; }
    bool empty() const { return m_path.empty(); }

  private:
    std::string m_path;
};

// A private working folder inside `parent` (".kelpie-work-PID-N-HOST"); empty when it cannot be made.
ScopedFolder make_work_folder(const std::string& parent);
// Removes working folders in `parent` left by processes of this host that no longer run (a tool killed
// outright cannot clean up after itself). Returns how many were removed.
int remove_stale_work_folders(const std::string& parent);

// Whether `folder`'s file system can take `bytes` more (a conversion's temporary files and outputs): a
// failure saying how much is needed and free when it cannot; success when it can or its free space cannot
// be learnt.
status check_space(const std::string& folder, std::uintmax_t bytes);

// A codec program's progress line ("tile 3 of 17 done", after the program's name): tiles done and in all.
bool parse_tile_progress(const std::string& line, std::int64_t& done, std::int64_t& total);

// Splits an argument string: blanks separate arguments, double quotes group (and are removed).
std::vector<std::string> split_arguments(const std::string& arguments);
// The arguments as one line, for people and logs: those holding a blank or nothing in double quotes.
std::string join_arguments(const std::vector<std::string>& arguments);

// 10 log10(signal / noise), infinite when the noise power is 0.
double snr_db(double signal_power, double noise_power);

// Numbers as the reports and command lines print them: general form, at most 15 significant digits,
// "." as decimal point, exponent with at least two digits ("1.52587890625E-05") below 1e-4.
std::string format_general(double v);
// A 32-bit float with up to 7 significant digits (1.6 stays "1.6").
std::string format_single(float v);

} // namespace kelpie
