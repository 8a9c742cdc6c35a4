#include "pipelines/batch.h"

#include <thread>

namespace kelpie {

namespace fs = std::filesystem;

OutputClaims::Result OutputClaims::claim(const fs::path& output, const std::string& input)
{
    std::error_code ec;
    const fs::path full = fs::absolute(output, ec).lexically_normal();
    const std::string key = ec ? output.lexically_normal().string() : full.string();
    std::lock_guard<std::mutex> g(m_lock);
    const auto it = m_owner.find(key);
    if (it != m_owner.end())
        return it->second == input ? Result{Result::granted, {}} : Result{Result::taken, it->second};
    if (m_noClobber && fs::exists(output, ec))
        return {Result::exists, {}};
    m_owner.emplace(key, input);
    return {Result::granted, {}};
}

std::vector<std::string> unique_inputs(const std::vector<std::string>& inputs, EngineObserver& observer)
{
    std::vector<std::string> out;
    std::vector<std::pair<fs::path, std::string>> seen; // identity, first name
    for (const std::string& in : inputs) {
        std::error_code ec;
        fs::path id = fs::weakly_canonical(in, ec);
        if (ec)
            id = fs::absolute(in, ec).lexically_normal();
        bool repeat = false;
        for (const auto& [other, first] : seen) {
            std::error_code eq;
            if (other == id || fs::equivalent(other, id, eq)) {
                observer.on_note(in, "listed more than once (as " + first + "): converted once");
                repeat = true;
                break;
            }
        }
        if (repeat)
            continue;
        seen.emplace_back(id, in);
        out.push_back(in);
    }
    return out;
}

BatchResult run_batch(const std::vector<std::string>& inputs, const std::string& output_dir,
                      const ConversionSettings& settings, int jobs, EngineObserver& observer,
                      const std::function<FileOutcome(ConversionEngine&, const std::string&)>& convert,
                      const std::atomic<int>* interrupt, bool no_clobber)
{
    remove_stale_work_folders(output_dir);
    const std::vector<std::string> files = unique_inputs(inputs, observer);
    OutputClaims claims(no_clobber);
    std::atomic<int> converted{0}, skipped{0}, failed{0};
    std::atomic<bool> cancelled{false};
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        // Each engine has its own reader, document and working folder, so files never share temporaries.
        ConversionEngine engine(settings);
        engine.observer = &observer;
        engine.claims = &claims;
        engine.interrupt = interrupt;
        for (std::size_t i = next++; i < files.size(); i = next++) {
            if (engine.cancel_requested()) {
                cancelled = true;
                break;
            }
            switch (convert(engine, files[i])) {
            case FileOutcome::converted: ++converted; break;
            case FileOutcome::skipped: ++skipped; break;
            case FileOutcome::failed: ++failed; break;
            }
            if (engine.cancel_requested())
                cancelled = true;
        }
    };
    std::vector<std::thread> pool;
    const int workers = std::max(1, std::min<int>(jobs, static_cast<int>(files.size())));
    for (int k = 1; k < workers; ++k)
        pool.emplace_back(worker);
    worker();
    for (auto& t : pool)
        t.join();
    return {converted.load(), skipped.load(), failed.load(), cancelled.load()};
}

} // namespace kelpie
