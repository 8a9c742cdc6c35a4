// What the scan reports say of a file's layout, apart from the reports themselves (ConversionEngine).
#pragma once

#include "segy/SegyFile.h"

#include <string>
#include <vector>

namespace kelpie {

// What a pre-scan found in the file's layout that the user must hear of: trace headers of a fixed-length
// file that give another sample count, and a partial trace after the last complete one. One text each.
std::vector<std::string> layout_findings(const CSegyFileIn& reader);

} // namespace kelpie
