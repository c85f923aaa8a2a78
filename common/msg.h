// Message buffers and their primitives: every byte between server and client goes through these.
// Values are little-endian and byte-aligned, strings end with a NUL; nothing is bit-packed.
#pragma once

#include <cstdint>

inline constexpr uint32_t MSG_STRING2_SIZE = 2048;  // MSG_ReadString2's per-thread buffer

extern "C" struct sizebuf_t {
    uint8_t *data;
    uint32_t maxsize;
    uint32_t cursize;    // bytes written; for reading, the size of the message
    uint32_t readcount;  // the read position
    uint8_t overflowed;
};

void SZ_Init(sizebuf_t *buf, void *data, uint32_t maxsize);
void SZ_Clear(sizebuf_t *buf);
// Room for length bytes at the end. On overflow the buffer restarts with the room at its start;
// a length above maxsize gets nothing (null) and only marks the overflow.
void *SZ_GetSpace(sizebuf_t *buf, uint32_t length);
void SZ_Write(sizebuf_t *buf, const void *src, uint32_t length);
void SZ_Printf(sizebuf_t *buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Writers append one value, or nothing (with a message and overflowed set) when it does not fit.
void MSG_Write(sizebuf_t *msg, const void *src, uint32_t len);
void MSG_WriteByte(sizebuf_t *msg, int c);
void MSG_WriteShort(sizebuf_t *msg, int c);
void MSG_WriteLong(sizebuf_t *msg, int32_t c);
void MSG_WriteFloat(sizebuf_t *msg, float f);
void MSG_WriteFloat2(sizebuf_t *msg, float x);
void MSG_WriteString(sizebuf_t *msg, const char *text);
void MSG_WriteAngle(sizebuf_t *msg, float a);
void MSG_WritePos(sizebuf_t *msg, const float v[3]);
void MSG_WriteDir(sizebuf_t *msg, const float v[3]);

// Readers take a value only when all its bytes remain; otherwise they give 0 and do not move.
uint32_t MSG_Read(sizebuf_t *msg, void *dst, uint32_t len);
int MSG_ReadByte(sizebuf_t *msg);
int MSG_ReadShort(sizebuf_t *msg);
int32_t MSG_ReadLong(sizebuf_t *msg);
float MSG_ReadFloat(sizebuf_t *msg);
float MSG_ReadAngle(sizebuf_t *msg);
void MSG_ReadPos(sizebuf_t *msg, float v[3]);
void MSG_ReadDir(sizebuf_t *msg, float v[3]);
void MSG_ReadStringN(sizebuf_t *msg, char *dst, int size);
void MSG_ReadString(sizebuf_t *msg, char *dst, int size);
const char *MSG_ReadString2(sizebuf_t *msg);
// The NUL-terminated text at the read position, as a reference into the message; "" (and the rest
// of the message consumed) when the message ends before a NUL, so the reference is always terminated.
const char *MSG_ReadStringRef(sizebuf_t *msg);

// Makes the values written during its life one message: when one of them did not fit, everything
// written since it began is taken back, so a stream never carries half a message. overflowed stays set.
// Only for the MSG_ writers: SZ_Write and SZ_GetSpace restart the buffer, which no scope can undo.
class MSG_Message {
public:
    explicit MSG_Message(sizebuf_t *msg) : msg_(msg), start_(msg->cursize), was_(msg->overflowed) {
        msg->overflowed = 0;
    }
    ~MSG_Message() {
        if (msg_->overflowed)
            msg_->cursize = start_;
        msg_->overflowed |= was_;
    }
    MSG_Message(const MSG_Message &) = delete;
    MSG_Message &operator=(const MSG_Message &) = delete;
    // True while every value written in this message so far has fit.
    bool Fits() const { return msg_->overflowed == 0; }

private:
    sizebuf_t *msg_;
    uint32_t start_;
    uint8_t was_;
};

// Float-to-integer conversions of the wire: truncation toward zero, NaN as 0, out-of-range values
// clamped to the target's range.
int16_t MSG_FloatToShort(float x);
int32_t MSG_FloatToLong(double x);
