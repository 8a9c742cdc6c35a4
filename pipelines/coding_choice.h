// How a scanned file's samples are coded: bits, rate, gain and wavelet levels under the settings.
#pragma once

#include "pipelines/raw_rows.h"
#include "pipelines/settings.h"
#include "segy/SegyFile.h"

#include <string>

namespace kelpie {

// How a scanned file's samples are coded under the settings: the image's bits, the bits the rate is
// counted on, the gain and the wavelet levels. `scaled` is empty unless samples do not come back as they are
// where the settings would keep them (integers, multiples of a step) or the codec's limit cut the bits: then
// it says what was done and, with the reversible transform, the bound they come back within.
struct CodingChoice {
    int bits = 2;
    double rate_bits = 2.0;
    double gain = 1.0;
    int levels = kCodingLevels;
    std::string scaled;
};
CodingChoice choose_coding(CSegyFileIn& scan, const ConversionSettings& settings);

} // namespace kelpie
