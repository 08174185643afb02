/*
 * Repairs and measures UTF-8 text. valid_utf8 copies each well-formed sequence that
 * sequence_length finds and writes one U+FFFD for each broken one. utf8_length and utf8_prefix
 * only tell lead bytes from continuation bytes, so their counts are code points only for text that
 * is already valid.
 */
#include "text_utf8.h"

namespace {

const char* const REPLACEMENT = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Length of the well-formed sequence at `pos`, 0 when it is ill-formed (RFC 3629: no overlong forms,
// no surrogates, nothing above U+10FFFF).
std::size_t sequence_length(std::string_view text, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80)
        return 1;
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        // Narrowing the second byte's range rejects overlong forms, surrogates and values above
        // U+10FFFF. E0 needs A0..BF, ED needs 80..9F (so the surrogate ED A0 80 fails), F0 needs
        // 90..BF and F4 needs 80..8F.
        if (b0 == 0xE0)
            lo = 0xA0;
        else if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is ill-formed, so E2 82 as the last two bytes
    // gives 0.
    if (pos + len > text.size())
        return 0;
    const auto b1 = static_cast<unsigned char>(text[pos + 1]);
    if (b1 < lo || b1 > hi)
        return 0;
    for (std::size_t i = 2; i < len; ++i)
        if (!is_continuation(static_cast<unsigned char>(text[pos + i])))
            return 0;
    return len;
}

} // namespace

std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t len = sequence_length(text, pos);
        if (len == 0) {
            out += REPLACEMENT;
            // Only the lead byte is consumed here. For E2 28 the E2 becomes U+FFFD and 28 is kept,
            // because it is not a continuation byte.
            ++pos;
            // The rest of a broken sequence is one error, not several.
            while (pos < text.size() && is_continuation(static_cast<unsigned char>(text[pos])))
                ++pos;
            continue;
        }
        out.append(text.substr(pos, len));
        pos += len;
    }
    return out;
}

std::size_t utf8_length(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text)
        if (!is_continuation(static_cast<unsigned char>(c)))
            ++count;
    return count;
}

std::string utf8_prefix(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    std::size_t seen = 0;
    while (pos < text.size()) {
        if (!is_continuation(static_cast<unsigned char>(text[pos]))) {
            // Stops on the lead byte of code point count+1, so a sequence is never split; count 0
            // gives an empty string.
            if (seen == count)
                break;
            ++seen;
        }
        ++pos;
    }
    return std::string(text.substr(0, pos));
}
