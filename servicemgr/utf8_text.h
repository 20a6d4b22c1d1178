// Text made fit for the log, the journal, terminals and console answers.
//
// The unit's own messages are UTF-8, but names and codes that come from the
// drivers are GBK bytes, often inside a UTF-8 message ("<DataIO>[沪深]…" with
// the name in GBK). ToValidUtf8 gives text that is always valid UTF-8:
//
//   - ASCII and valid UTF-8 are kept as they are;
//   - every other run of bytes at or above 0x80 (with the ASCII second byte,
//     0x40-0x7E, of a GBK character whose first byte is in the run) is read as
//     GB18030, the superset of GBK, with the C library's iconv;
//   - a byte that neither reading takes becomes U+FFFD.
//
// A run is read in one piece where it can be, so that a GBK name whose bytes
// happen to form one short UTF-8 sequence is still read as GBK:
//   1. valid UTF-8 as a whole: kept (an incomplete sequence that the end of
//      the text cuts off becomes one U+FFFD);
//   2. else valid GB18030 as a whole: converted (a first byte that the end of
//      the text cuts off becomes U+FFFD);
//   3. else one character at a time: a valid UTF-8 sequence is kept, a
//      GB18030 character converted, any other byte replaced by U+FFFD.
// Step 3 serves damaged bytes and a UTF-8 word written right against a GBK
// one (when the run as a whole is not GB18030; the unit puts names between
// brackets or blanks, so runs of the two rarely meet). Should iconv lack
// GB18030, every byte that is not UTF-8 becomes U+FFFD: the result is still
// valid UTF-8.
//
// Only the shown text is converted: stored files and datagrams keep their bytes.
// Thread-safe (each call converts with an iconv descriptor of its own); a
// text that is valid UTF-8 already costs one scan.
#pragma once

#include <string>
#include <string_view>

namespace zarni::svc {

// True when the text is valid UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF).
bool IsValidUtf8(std::string_view text);

// The text as valid UTF-8, as described above.
std::string ToValidUtf8(std::string_view text);

}  // namespace zarni::svc
