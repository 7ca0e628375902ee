#pragma once
// Random identifiers.

#include <optional>
#include <string>
#include <string_view>

namespace base {

// A random (version 4) UUID in canonical lower-case hyphenated form.
std::string random_uuid();

// The canonical form of a UUID written in any accepted spelling: upper or lower case, with or
// without hyphens, braces or a "urn:uuid:" prefix. Nothing when the text is no UUID.
std::optional<std::string> canonical_uuid(std::string_view text);

// True for exactly the hyphenated 8-4-4-4-12 form of hexadecimal digits (either case), with
// nothing around it: the only spelling accepted where an identifier comes from outside.
bool is_hyphenated_uuid(std::string_view text);

// `bytes` random bytes as lower-case hexadecimal digits.
std::string random_hex(size_t bytes);

}  // namespace base
