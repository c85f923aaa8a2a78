// vesk_clean.cpp -- source cleaning in place: comments, byte-order marks, quotes and escapes.
// Line breaks inside comments are kept so that line numbers after them stay right.
#include <cstring>

#include "vesk.h"

extern "C" {

void vesk_remove_comments(char *text) {
    if (!text) return;
    const char *in = text;
    char *out = text;
    while (*in) {
        if (*in == '"') {  // strings are copied verbatim, backslash pairs included
            *out++ = *in++;
            while (*in && *in != '"') {
                if (*in == '\\' && in[1]) *out++ = *in++;
                *out++ = *in++;
            }
            if (*in) *out++ = *in++;
        } else if (in[0] == '/' && in[1] == '/') {
            in += 2;
            while (*in && *in != '\n' && *in != '\r') in++;
        } else if (in[0] == '/' && in[1] == '*') {
            in += 2;
            while (*in && !(in[0] == '*' && in[1] == '/')) {
                if (*in == '\n' || *in == '\r') *out++ = *in;
                in++;
            }
            if (*in) in += 2;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
}

void vesk_remove_bom(char *text) {
    if (!text) return;
    auto *bytes = reinterpret_cast<unsigned char *>(text);
    size_t skip = 0;
    if (bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) skip = 3;
    else if ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)) skip = 2;
    if (skip) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
}

void vesk_cleansource(char *text) {
    vesk_remove_comments(text);
    vesk_remove_bom(text);
}

void vesk_remove_quotes(char *text, char quote) {
    if (!text) return;
    size_t length = std::strlen(text);
    if (length < 2 || text[0] != quote || text[length - 1] != quote) return;
    std::memmove(text, text + 1, length - 2);
    text[length - 2] = '\0';
}

void removeDoubleBackslashes(char *text) {
    if (!text) return;
    // Everything before the first backslash stays as it is: most texts (every concatenation
    // result goes through here) have none and are only scanned, not rewritten.
    char *out = std::strchr(text, '\\');
    if (!out) return;
    const char *in = out;
    while (*in) {
        if (in[0] == '\\' && (in[1] == '"' || in[1] == '\\')) {
            *out++ = in[1];
            in += 2;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
}

}  // extern "C"
