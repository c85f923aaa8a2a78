// vesk_listing.cpp -- assembler-like listing of a parsed declaration list (a development aid;
// the machine never runs it).
// Four static 1 MB buffers: symbols (0), global storage (1), scratch for one initializer (2) and
// initializer code with its store line (3). A write that does not fit is cut at the end of its
// buffer, whose last byte always stays NUL, so an overlong listing is truncated, never fatal.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vesk.h"

namespace {

// A listing can hold 1048575 characters per buffer; the remaining byte is the closing NUL that
// readers of the text depend on.
constexpr uint32_t kListingBufferSize = 1048576;
char listing_storage[VESK_LISTING_BUFFERS][kListingBufferSize];

struct TokenWriter {
    const char *name;
    int kind;
    void (*writer)(vm_buffer_t *buffers, vesk_token_t *token);
};
const TokenWriter token_writers[] = {
    {"TYPEDEF", VESK_TOKEN_TYPEDEF, write_TYPEDEF},
    {"FUNCTION", VESK_TOKEN_FUNCTION, write_FUNCTION},
    {"GLOBAL", VESK_TOKEN_GLOBAL, write_GLOBAL},
};

// These writers take one buffer rather than the whole array, because VM_InitValue chooses where an
// expression goes.
struct ExpressionWriter {
    int kind;
    void (*writer)(vm_buffer_t *buffer, vesk_token_t *token);
};
// Token kinds without a row here, such as VESK_TOKEN_LOGIC and VESK_TOKEN_ARRAY, add nothing to
// the listing and print no message.
const ExpressionWriter compiler_token_types[] = {
    {VESK_TOKEN_INTEGER, write_Integer}, {VESK_TOKEN_REAL, write_Real},       {VESK_TOKEN_STRING, write_String},
    {VESK_TOKEN_BOOLEAN, write_Boolean}, {VESK_TOKEN_IDENTIFIER, write_Identifier},
    {VESK_TOKEN_FOURCC, write_FourCC},   {VESK_TOKEN_CALL, write_Call},
};

// Token texts may be NULL, and neither "%s" nor strtoll, strtod or strcmp accepts a null pointer.
const char *Text(const char *text) { return text ? text : ""; }

// Appends raw bytes, cut so that the buffer's last byte stays NUL.
void AppendBytes(vm_buffer_t *buffer, const char *bytes, uint32_t length) {
    // Testing for a full buffer first also keeps the unsigned subtraction below from wrapping
    // round to a huge room.
    if (!buffer->data || buffer->buffersize == 0 || buffer->writecount >= buffer->buffersize - 1) return;
    uint32_t room = buffer->buffersize - 1 - buffer->writecount;
    // With writecount at 1048570 the room is 5, so a piece of 20 bytes is cut to 5 and the buffer
    // counts as full from then on.
    if (length > room) length = room;
    std::memcpy(buffer->data + buffer->writecount, bytes, length);
    buffer->writecount += length;
}

}  // namespace

extern "C" {

vm_buffer_t vmBuffers[VESK_LISTING_BUFFERS] = {
    {listing_storage[0], 0, kListingBufferSize},
    {listing_storage[1], 0, kListingBufferSize},
    {listing_storage[2], 0, kListingBufferSize},
    {listing_storage[3], 0, kListingBufferSize},
};

// Appends one formatted line and its newline, so formats carry no newline of their own.
void VM_Write(vm_buffer_t *buffer, const char *format, ...) {
    if (!buffer || !buffer->data || buffer->buffersize == 0 || buffer->writecount >= buffer->buffersize - 1) return;
    uint32_t room = buffer->buffersize - 1 - buffer->writecount;  // the last byte stays NUL
    va_list args;
    va_start(args, format);
    int wanted = std::vsnprintf(buffer->data + buffer->writecount, size_t(room) + 1, format, args);
    va_end(args);
    if (wanted < 0) return;
    // The newline replaces the NUL that vsnprintf wrote, so the text stays terminated because the
    // bytes after writecount are zero. With a room of 5, "abcd" fits with its newline; "abcde"
    // fills the room, gets no newline and marks the buffer full.
    if (uint32_t(wanted) < room) {
        buffer->data[buffer->writecount + uint32_t(wanted)] = '\n';
        buffer->writecount += uint32_t(wanted) + 1;
    } else {
        buffer->writecount = buffer->buffersize - 1;  // cut: the buffer is full
    }
}

void write_RegularToken(vm_buffer_t *buffer, vesk_token_t *token) {
    if (!token) return;
    for (const ExpressionWriter &row : compiler_token_types)
        if (row.kind == token->kind) {
            row.writer(buffer, token);
            return;
        }
}

void write_Integer(vm_buffer_t *buffer, vesk_token_t *token) {
    errno = 0;
    long long value = std::strtoll(Text(token->text), nullptr, 10);  // "$ff" and "0x10" list as 0
    // A text such as "3000000000" is listed as 2147483647.
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    VM_Write(buffer, "\tpushi %d", int(value));
}

void write_Real(vm_buffer_t *buffer, vesk_token_t *token) {
    VM_Write(buffer, "\tpushf %f", std::strtod(Text(token->text), nullptr));
}

void write_Boolean(vm_buffer_t *buffer, vesk_token_t *token) {
    VM_Write(buffer, "\tpushb %d", std::strcmp(Text(token->text), "true") == 0 ? 1 : 0);
}

void write_String(vm_buffer_t *, vesk_token_t *) {}
void write_Identifier(vm_buffer_t *, vesk_token_t *) {}
void write_FourCC(vm_buffer_t *, vesk_token_t *) {}

void write_Call(vm_buffer_t *buffer, vesk_token_t *token) {
    int count = 0;
    // Arguments are written before the call, nested calls included: Foo(1, Bar(2)) lists pushi 1,
    // pushi 2, bl _Bar, 1 and then bl _Foo, 2.
    for (vesk_token_t *arg = token->args; arg; arg = arg->next, count++) write_RegularToken(buffer, arg);
    VM_Write(buffer, "\tbl _%s, %d", Text(token->text), count);
}

// Builds the value's code in the scratch buffer, moves it to buffer 3 and ends it with the store
// into the named global.
void VM_InitValue(vm_buffer_t *buffers, vesk_token_t *expression, const char *name) {
    vm_buffer_t *scratch = &buffers[2];
    uint32_t start = scratch->writecount;
    write_RegularToken(scratch, expression);
    AppendBytes(&buffers[3], scratch->data + start, scratch->writecount - start);
    // Clearing the used part keeps the rule that bytes past writecount are zero, which VM_Write
    // needs for its terminating NUL.
    std::memset(scratch->data + start, 0, scratch->writecount - start);
    scratch->writecount = start;
    VM_Write(&buffers[3], "\tstr _%s", Text(name));
}

void write_TYPEDEF(vm_buffer_t *buffers, vesk_token_t *token) {
    // For "type unit extends widget" text is unit and text2 is widget, so the label is _unit and
    // the first quad refers to _widget.
    VM_Write(&buffers[0], "_%s:", Text(token->text));
    VM_Write(&buffers[0], "\t.quad _%s", Text(token->text2));
    VM_Write(&buffers[0], "\t.quad 0");
    VM_Write(&buffers[0], "\t.asciz \"%s\"", Text(token->text));
}

void write_FUNCTION(vm_buffer_t *buffers, vesk_token_t *token) {
    VM_Write(&buffers[0], token->flags & VESK_FLAG_NATIVE ? "\t.native %s" : "\t.globl %s", Text(token->text));
}

// Here text is the type and text2 the name. "integer x = 5" puts .globl _x in buffer 0, the label,
// a zero quad and .quad _integer in buffer 1, and pushi 5 with str _x in buffer 3.
void write_GLOBAL(vm_buffer_t *buffers, vesk_token_t *token) {
    VM_Write(&buffers[0], "\t.globl _%s", Text(token->text2));
    VM_Write(&buffers[1], "_%s:", Text(token->text2));
    VM_Write(&buffers[1], "\t.quad 0");
    VM_Write(&buffers[1], "\t.quad _%s", Text(token->text));
    if (token->value) VM_InitValue(buffers, token->value, token->text2);
}

void write_SINGLETOKEN(vm_buffer_t *buffers, vesk_token_t *token) {
    for (const TokenWriter &row : token_writers)
        if (row.kind == token->kind) {
            row.writer(buffers, token);
            return;
        }
    // An unknown kind is reported and skipped, and write_TOKENS goes on with the next declaration.
    std::fprintf(stderr, "Can't evaluate t of type %d\n", token->kind);
}

void write_TOKENS(vm_buffer_t *buffers, vesk_token_t *tokens) {
    for (vesk_token_t *t = tokens; t; t = t->next) write_SINGLETOKEN(buffers, t);
}

// The result points into static storage: the caller must not free it, and the next call clears it.
// Only the symbols buffer is handed out; the other three are reached through vmBuffers.
vm_buffer_t *VM_Compile(vm_buffer_t *out, vesk_token_t *tokens) {
    for (vm_buffer_t &buffer : vmBuffers) {
        std::memset(buffer.data, 0, buffer.buffersize);
        buffer.writecount = 0;
    }
    write_TOKENS(vmBuffers, tokens);
    if (out) {
        out->data = vmBuffers[0].data;
        out->writecount = 0;
    }
    return out;
}

}  // extern "C"
