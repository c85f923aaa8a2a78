// A little-endian cursor over a map member's bytes, shared by the map readers.
// Every read either delivers its full width or fails and leaves the output zero.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

struct mpq_archive_t;

// Reads the member as far as its bytes can be read (a sector that fails to unpack ends it);
// false only when the archive has no such member. A short read thus works like reads past the
// end: the fields it misses stay zero or fail the reader's own checks.
bool CM_ReadMember(mpq_archive_t *archive, const char *name, std::vector<uint8_t> *out);

class CM_Bytes {
public:
    explicit CM_Bytes(std::span<const uint8_t> data) : data_(data) {}

    size_t Left() const { return data_.size() - pos_; }
    size_t Position() const { return pos_; }
    std::span<const uint8_t> Rest() const { return data_.subspan(pos_); }

    bool Bytes(void *out, size_t n) {
        if (n == 0)
            return true;
        if (Left() < n) {
            memset(out, 0, n);
            pos_ = data_.size();
            return false;
        }
        memcpy(out, data_.data() + pos_, n);
        pos_ += n;
        return true;
    }
    bool Skip(size_t n) {
        if (Left() < n) {
            pos_ = data_.size();
            return false;
        }
        pos_ += n;
        return true;
    }
    bool U8(uint8_t *v) { return Bytes(v, 1); }
    bool U16(uint16_t *v) {
        uint8_t b[2];
        bool ok = Bytes(b, 2);
        *v = static_cast<uint16_t>(b[0] | b[1] << 8);
        return ok;
    }
    bool U32(uint32_t *v) {
        uint8_t b[4];
        bool ok = Bytes(b, 4);
        *v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
             static_cast<uint32_t>(b[3]) << 24;
        return ok;
    }
    bool I32(int32_t *v) {
        uint32_t u;
        bool ok = U32(&u);
        *v = static_cast<int32_t>(u);
        return ok;
    }
    bool F32(float *v) {
        uint32_t u;
        bool ok = U32(&u);
        memcpy(v, &u, 4);
        return ok;
    }
    // A NUL-terminated string; false (and nothing taken) when the NUL is missing.
    bool CString(std::string *out) {
        if (Left() == 0) {
            out->clear();
            return false;
        }
        const void *nul = memchr(data_.data() + pos_, 0, Left());
        if (!nul) {
            out->clear();
            return false;
        }
        size_t n = static_cast<const uint8_t *>(nul) - (data_.data() + pos_);
        out->assign(reinterpret_cast<const char *>(data_.data() + pos_), n);
        pos_ += n + 1;
        return true;
    }

private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
};
