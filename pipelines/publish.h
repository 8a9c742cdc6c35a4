// Moving finished outputs to their names without losing what another run published.
//
// Several runs (threads, processes, hosts sharing a folder) may work towards one output name. A run notes
// what the name held when it claimed it (nothing, or one file) and publishes only while the name still holds
// that: a name that was empty is filled by a link that cannot replace anything, and a file of an earlier run
// is replaced only while it is still that file. The check and the move happen under an exclusive POSIX
// record lock on a hidden file in the output folder (".kelpie-publish.lock", removed by its holder when
// done), which local file systems and NFS honour across processes and hosts. A run that finds the name
// changed publishes nothing of its group.
//
// Error contract: nothing is thrown or printed; publish_files fails with the reason when it did not publish.
#pragma once

#include "codec/status.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelpie {

// Which file a name holds: device, inode, size and change times. Equal identities are the same unchanged
// file.
struct file_identity {
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0, modified_ns = 0, changed_ns = 0;
    bool operator==(const file_identity&) const = default;
};
// The file a name holds now; nothing when the name holds none.
std::optional<file_identity> identity_of(const std::filesystem::path& path);

struct publish_item {
    std::filesystem::path from;           // the finished file, in the run's working folder
    std::filesystem::path to;             // its name
    std::optional<file_identity> claimed; // what `to` held when the run claimed it
};

// Moves every item to its name, all or none: when any name no longer holds what it held when claimed, or a
// move fails, nothing is published (names this call filled are emptied again) and it fails with the reason.
status publish_files(const std::vector<publish_item>& items);

} // namespace kelpie
