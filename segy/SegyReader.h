// The tests of the file header the reader's Open decides a file's layout with. CSegyFileIn
// (segy/SegyFile.h) opens and reads files.
//
// Error contract: nothing here fails, throws or prints.
#pragma once

#include "segy/SegyRecords.h"

#include <cstdint>

namespace kelpie {

// The major revision: byte 3501 with the minor in 3502, or the two the other way round when a
// little-endian writer stored the revision as one 16-bit word (0x0100, 0x0200). Anything else (junk in
// old files) counts as revision 0, so that the later revisions' fields are not trusted. `binary` is the
// 400-byte binary header as the file holds it.
int RevisionMajor(const unsigned char* binary, bool big);

// True for the "((SEG: EndText))" stanza that ends a variable number of extended textual headers, in
// ASCII or EBCDIC, at the start of its 3200-byte block after any blanks.
bool IsEndTextStanza(const unsigned char* block);

} // namespace kelpie
