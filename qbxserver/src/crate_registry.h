// The crates the server offers right now, in file order, each with the state it keeps between
// connections.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crate_state.h"
#include "crates_file.h"

namespace qbx::server {

struct Crate {
    CrateConfig config;
    CrateState state;
};

class CrateRegistry {
  public:
    // Takes a new list of crates. A crate whose serial was there before keeps its state (and its
    // identity, so open connections to it stay valid) and takes the new type and faults; a crate that
    // is gone is dropped, which ends its connections' claim on it.
    void Replace(const std::vector<CrateConfig>& configs);

    // Connections hold a weak_ptr: a crate removed by a reload expires under them.
    [[nodiscard]] std::shared_ptr<Crate> Find(std::string_view serial) const;
    [[nodiscard]] const std::vector<std::shared_ptr<Crate>>& All() const { return crates_; }
    [[nodiscard]] size_t size() const { return crates_.size(); }

  private:
    std::vector<std::shared_ptr<Crate>> crates_;
};

}  // namespace qbx::server
