// Message buffers: SZ_ growth and restart rules, the MSG_ value writers and the bounded readers.
// Every reader checks the bytes left first, so a short message reads as zeros and never past its end.
#include "common/msg.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// Moves values between C++ types and their byte form in memory that the caller owns; nothing here
// allocates. Writers reach the buffer through MSG_PutLE or MSG_Write, which ask MSG_Fits for room
// and advance cursize, while readers check with MSG_Has and advance readcount. SZ_Init has to run
// before a buffer is used. The two families treat overflow differently: a MSG_ writer leaves
// earlier contents in place, whereas SZ_GetSpace and SZ_Write may discard them.
constexpr float kTwoPi = 6.28318530717958647692f;

// Room left for a value of size bytes, or the overflow report and nothing.
bool MSG_Fits(sizebuf_t *msg, uint32_t size) {
    // Testing cursize first keeps the subtraction from wrapping, and comparing with the remaining
    // room avoids a sum that could overflow. With maxsize 10 and cursize 8, a size of 2 fits and 3
    // does not.
    if (msg->cursize <= msg->maxsize && size <= msg->maxsize - msg->cursize)
        return true;
    fprintf(stderr, "Write buffer overflow (msg): size=%u cursize=%u maxsize=%u\n", size, msg->cursize,
            msg->maxsize);
    msg->overflowed = 1;
    return false;
}

bool MSG_Has(const sizebuf_t *msg, uint32_t size) {
    return msg->readcount <= msg->cursize && size <= msg->cursize - msg->readcount;
}

// Stores the low size bytes, lowest first, and drops the rest: 0x1234 with size 2 becomes 34 12.
// Size must not exceed 4, since larger shifts of a 32-bit value are undefined.
void MSG_PutLE(sizebuf_t *msg, uint32_t value, uint32_t size) {
    if (!MSG_Fits(msg, size))
        return;
    uint8_t *out = msg->data + msg->cursize;
    for (uint32_t i = 0; i < size; i++)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    msg->cursize += size;
}

uint32_t MSG_GetLE(sizebuf_t *msg, uint32_t size) {
    // The caller cannot tell this zero from a stored one.
    if (!MSG_Has(msg, size))
        return 0;
    const uint8_t *in = msg->data + msg->readcount;
    uint32_t value = 0;
    for (uint32_t i = 0; i < size; i++)
        value |= static_cast<uint32_t>(in[i]) << (8 * i);
    msg->readcount += size;
    return value;
}

uint32_t FloatBits(float f) {
    uint32_t u;
    memcpy(&u, &f, sizeof(u));
    return u;
}

float BitsFloat(uint32_t u) {
    float f;
    memcpy(&f, &u, sizeof(f));
    return f;
}

}  // namespace

// Converting NaN or an out-of-range float to an integer is undefined in C++, so those cases are
// settled before the cast. -1.9 gives -1 and 40000 gives 32767.
int16_t MSG_FloatToShort(float x) {
    if (std::isnan(x))
        return 0;
    if (x >= 32767.0f)
        return 32767;
    if (x <= -32768.0f)
        return -32768;
    return static_cast<int16_t>(x);
}

// The parameter is a double because 2147483647 has no exact float form; a float limit would round
// up to 2147483648.
int32_t MSG_FloatToLong(double x) {
    if (std::isnan(x))
        return 0;
    if (x >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (x <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

void SZ_Init(sizebuf_t *buf, void *data, uint32_t maxsize) {
    buf->data = static_cast<uint8_t *>(data);
    buf->maxsize = maxsize;
    buf->cursize = 0;
    buf->readcount = 0;
    buf->overflowed = 0;
}

// The read position stays where it was, unlike after SZ_Init.
void SZ_Clear(sizebuf_t *buf) {
    buf->cursize = 0;
    buf->overflowed = 0;
}

void *SZ_GetSpace(sizebuf_t *buf, uint32_t length) {
    if (buf->cursize <= buf->maxsize && length <= buf->maxsize - buf->cursize) {
        void *room = buf->data + buf->cursize;
        buf->cursize += length;
        return room;
    }
    fprintf(stderr, "SZ_GetSpace: overflow length=%u cursize=%u maxsize=%u\n", length, buf->cursize,
            buf->maxsize);
    buf->overflowed = 1;
    if (length > buf->maxsize)
        return nullptr;  // cannot be held even by an empty buffer: dropped
    // The restart makes the new data the whole contents: with maxsize 100, cursize 90 and length
    // 20, the caller gets the start of the buffer and cursize becomes 20. Space handed out earlier
    // may now be overwritten.
    buf->cursize = length;
    return buf->data;
}

void SZ_Write(sizebuf_t *buf, const void *src, uint32_t length) {
    void *room = SZ_GetSpace(buf, length);
    if (room && length)
        memcpy(room, src, length);
}

void SZ_Printf(sizebuf_t *buf, const char *fmt, ...) {
    if (buf->cursize >= buf->maxsize) {
        buf->overflowed = 1;
        return;
    }
    const uint32_t room = buf->maxsize - buf->cursize;
    va_list ap;
    va_start(ap, fmt);
    const int len = vsnprintf(reinterpret_cast<char *>(buf->data + buf->cursize), room, fmt, ap);
    va_end(ap);
    // The NUL needs room as well, so "abc" requires 4 bytes. Text that was cut off lies beyond
    // cursize and is not part of the contents; unlike SZ_Write, this does not restart the buffer.
    if (len < 0 || static_cast<uint32_t>(len) >= room) {
        fprintf(stderr, "Write buffer overflow (msg): maxsize=%u cursize=%u\n", buf->maxsize, buf->cursize);
        buf->overflowed = 1;
        return;
    }
    buf->cursize += static_cast<uint32_t>(len) + 1;
}

void MSG_Write(sizebuf_t *msg, const void *src, uint32_t len) {
    if (!MSG_Fits(msg, len))
        return;
    if (len)
        memcpy(msg->data + msg->cursize, src, len);
    msg->cursize += len;
}

void MSG_WriteByte(sizebuf_t *msg, int c) { MSG_PutLE(msg, static_cast<uint32_t>(c), 1); }
void MSG_WriteShort(sizebuf_t *msg, int c) { MSG_PutLE(msg, static_cast<uint32_t>(c), 2); }
void MSG_WriteLong(sizebuf_t *msg, int32_t c) { MSG_PutLE(msg, static_cast<uint32_t>(c), 4); }
void MSG_WriteFloat(sizebuf_t *msg, float f) { MSG_PutLE(msg, FloatBits(f), 4); }

// 0.5 is sent as 32767 and 1.0 as 65535, which MSG_ReadShort would return as -1, so a reader must
// treat the value as unsigned.
void MSG_WriteFloat2(sizebuf_t *msg, float x) {
    // A fraction 0..1 scaled to 65535 only fits 16 bits unsigned: the low 16 bits are kept.
    MSG_PutLE(msg, static_cast<uint32_t>(MSG_FloatToLong(x * 65535.0f)), 2);
}

// The NUL is sent too, and a null text becomes a single zero byte.
void MSG_WriteString(sizebuf_t *msg, const char *text) {
    if (!text)
        text = "";
    MSG_Write(msg, text, static_cast<uint32_t>(strlen(text)) + 1);
}

// A full turn is 256 steps and only the low byte is kept, so angles wrap: minus a quarter turn is
// -64, stored as 192, and MSG_ReadAngle returns it as three quarters of a turn.
void MSG_WriteAngle(sizebuf_t *msg, float a) {
    MSG_PutLE(msg, static_cast<uint32_t>(MSG_FloatToLong((a * 256.0f) / kTwoPi)), 1);
}

void MSG_WritePos(sizebuf_t *msg, const float v[3]) {
    // The bytes are gathered first and written in one call, so a position goes in whole or not at
    // all. Fractions are lost, and coordinates are clamped to 16 bits.
    uint8_t bytes[6];
    for (int i = 0; i < 3; i++) {
        const uint16_t s = static_cast<uint16_t>(MSG_FloatToShort(v[i]));
        bytes[2 * i] = static_cast<uint8_t>(s);
        bytes[2 * i + 1] = static_cast<uint8_t>(s >> 8);
    }
    MSG_Write(msg, bytes, sizeof(bytes));
}

void MSG_WriteDir(sizebuf_t *msg, const float v[3]) {
    uint8_t bytes[12];
    for (int i = 0; i < 3; i++) {
        const uint32_t u = FloatBits(v[i]);
        for (int b = 0; b < 4; b++)
            bytes[4 * i + b] = static_cast<uint8_t>(u >> (8 * b));
    }
    MSG_Write(msg, bytes, sizeof(bytes));
}

// Returns len or 0, never a partial count; dst is untouched when too few bytes remain.
uint32_t MSG_Read(sizebuf_t *msg, void *dst, uint32_t len) {
    if (!MSG_Has(msg, len))
        return 0;
    if (len)
        memcpy(dst, msg->data + msg->readcount, len);
    msg->readcount += len;
    return len;
}

int MSG_ReadByte(sizebuf_t *msg) { return static_cast<int>(MSG_GetLE(msg, 1)); }
// The cast restores the sign: FF FF reads as -1, whereas MSG_ReadByte gives 0 to 255.
int MSG_ReadShort(sizebuf_t *msg) { return static_cast<int16_t>(MSG_GetLE(msg, 2)); }
int32_t MSG_ReadLong(sizebuf_t *msg) { return static_cast<int32_t>(MSG_GetLE(msg, 4)); }
float MSG_ReadFloat(sizebuf_t *msg) { return MSG_Has(msg, 4) ? BitsFloat(MSG_GetLE(msg, 4)) : 0.0f; }

float MSG_ReadAngle(sizebuf_t *msg) {
    return static_cast<float>(MSG_GetLE(msg, 1)) * kTwoPi / 256.0f;
}

// Components are read one at a time, so with only 4 bytes left the first two are read and the
// third becomes 0.
void MSG_ReadPos(sizebuf_t *msg, float v[3]) {
    for (int i = 0; i < 3; i++)
        v[i] = static_cast<float>(MSG_ReadShort(msg));
}

void MSG_ReadDir(sizebuf_t *msg, float v[3]) {
    for (int i = 0; i < 3; i++)
        v[i] = MSG_ReadFloat(msg);
}

void MSG_ReadStringN(sizebuf_t *msg, char *dst, int size) {
    uint32_t stored = 0;
    // Reading goes on to the NUL even when dst is full, so the next value starts at the right
    // place. With size 4, "abcdef" stores "abc" and consumes 7 bytes. A size of 0 or less skips
    // the string and stores nothing.
    while (MSG_Has(msg, 1)) {
        const char c = static_cast<char>(msg->data[msg->readcount++]);
        if (c == '\0')
            break;
        if (size > 0 && stored < static_cast<uint32_t>(size) - 1)
            dst[stored++] = c;
    }
    if (size > 0)
        dst[stored] = '\0';
}

void MSG_ReadString(sizebuf_t *msg, char *dst, int size) { MSG_ReadStringN(msg, dst, size); }

const char *MSG_ReadString2(sizebuf_t *msg) {
    // Each call on the same thread overwrites the previous result, so a caller must copy text it
    // wants to keep.
    thread_local char buffer[MSG_STRING2_SIZE];
    MSG_ReadStringN(msg, buffer, sizeof(buffer));
    return buffer;
}

const char *MSG_ReadStringRef(sizebuf_t *msg) {
    if (!MSG_Has(msg, 1))
        return "";
    const uint8_t *start = msg->data + msg->readcount;
    const uint32_t left = msg->cursize - msg->readcount;
    const void *nul = memchr(start, 0, left);
    if (!nul) {
        msg->readcount = msg->cursize;
        return "";
    }
    // Moves past the NUL. The returned text lives in the message's own memory and lasts only until
    // those bytes are overwritten or freed.
    msg->readcount += static_cast<uint32_t>(static_cast<const uint8_t *>(nul) - start) + 1;
    return reinterpret_cast<const char *>(start);
}
