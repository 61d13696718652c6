/*
 * Builds the new crate list beside the old one, reusing the crate objects whose serials are
 * already held, and finds crates by a linear scan.
 */
#include "crate_registry.h"

namespace qbx::server {

void CrateRegistry::Replace(const std::vector<CrateConfig>& configs) {
    std::vector<std::shared_ptr<Crate>> next;
    next.reserve(configs.size());
    for (const auto& config : configs) {
        // Find searches crates_, so the old list must stay whole until the loop ends.
        auto crate = Find(config.serial);
        if (crate) {
            crate->config = config;
        } else {
            crate = std::make_shared<Crate>(Crate{config, {}});
        }
        next.push_back(std::move(crate));
    }
    crates_ = std::move(next);
}

std::shared_ptr<Crate> CrateRegistry::Find(std::string_view serial) const {
    for (const auto& crate : crates_) {
        if (crate->config.serial == serial) return crate;
    }
    return nullptr;
}

}  // namespace qbx::server
