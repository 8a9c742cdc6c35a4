// The writer's own rules for the file header it writes. CSegyFileOut (segy/SegyFile.h) writes files.
//
// Error contract: nothing here fails, throws or prints.
#pragma once

#include <cstdint>
#include <string>

namespace kelpie {

// Fills one 80-byte line of a textual header as the writer does: "C" and the line number (1 to 99) as
// two digits, then up to 77 characters of text, zero bytes after. No translation: a caller that wants an
// EBCDIC text translates the line.
void FillTextLine(char* dst, const std::string& text, std::int32_t line);

// Whether a binary header (400 bytes as the file holds them) is of revision 2 or later and gives a trace
// count (bytes 3513-3520): a section of fewer traces must correct it.
bool DeclaresTraceCount(const unsigned char* binary, bool big);

} // namespace kelpie
