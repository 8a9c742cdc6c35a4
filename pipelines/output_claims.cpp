/*
 * Grants each output path to the first input that asks for it, under one mutex that a run's
 * workers share.
 */
#include "pipelines/output_claims.h"

namespace kelpie {

namespace fs = std::filesystem;

OutputClaims::Result OutputClaims::claim(const fs::path& output, const std::string& input) {
    std::error_code ec;
    const fs::path full = fs::absolute(output, ec).lexically_normal();
    // When absolute() fails, the path as given is normalised and used as the key instead.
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

} // namespace kelpie
