#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Texts that arrive from browsers or from Live are bytes; JSON and the desktop need valid UTF-8 and
// widths counted in characters (code points), not bytes.

// The text with every ill-formed sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

// Number of code points of a valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

// The first `count` code points of a valid UTF-8 text.
std::string utf8_prefix(std::string_view text, std::size_t count);
