// vesk_literal.cpp -- conversion of integer literal texts to 32-bit values.
// Literals saturate: anything above 2147483647 (such as $FFFFFFFF) reads as 2147483647.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "vesk_parser.h"

namespace vesk {

bool IntegerLiteral(const char *text, int32_t *out) {
    if (!text || !*text) return false;
    // Short plain decimals (most literals, read at every evaluation) need no strtoll: up to nine
    // digits cannot overflow, and a leading zero (octal) takes the general path.
    constexpr int kFastDigits = 9;
    if (text[0] >= '1' && text[0] <= '9') {
        int32_t value = 0;
        int i = 0;
        for (; i < kFastDigits && text[i] >= '0' && text[i] <= '9'; i++) value = value * 10 + (text[i] - '0');
        if (text[i] == '\0') {
            if (out) *out = value;
            return true;
        }
    }
    char *end = nullptr;
    long long value;
    errno = 0;
    if (text[0] == '$') {
        if (!text[1] || text[1] == '-' || text[1] == '+' || text[1] == ' ') return false;
        unsigned long long u = std::strtoull(text + 1, &end, 16);
        value = u > (unsigned long long)LLONG_MAX ? LLONG_MAX : (long long)u;
        if (end == text + 1) return false;
    } else {
        value = std::strtoll(text, &end, 0);  // long long: 64 bits here, clamped below
        if (end == text) return false;
    }
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    if (out) *out = int32_t(value);
    return *end == '\0';
}

}  // namespace vesk
