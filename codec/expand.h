#pragma once
// kdu_expand: JP2 file in; raw image (turned as asked, at the codestream's precision) or an 8-bit
// greyscale bitmap of the image as stored out.

#include "codec/options.h"
#include "codec/status.h"

namespace kelpie::codec {

status expand(const expand_options& options, const message_sink& sink = {});

}  // namespace kelpie::codec
