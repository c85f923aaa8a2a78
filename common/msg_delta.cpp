// Delta records: a u32 mask of the fields that changed against a base, the record's i16 number,
// then the changed fields in table order in the wire form of their type.
//
// One field table drives change detection, writing and reading. Records of fixed-size fields that
// surely fit are written and read through a raw cursor with no per-value checks (the common case:
// thousands of entities a frame); anything else goes through the checked MSG_ primitives, and a
// record that does not fit whole is taken back so a stream never carries half of one.
#include "common/msg_delta.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// Wire bytes per type; window mode sends type 12 as a u32. -1: a text of varying length.
constexpr int kWireSize[NF_STRING_COPY + 1] = {1, 2, 4, 4, 2, 2, 8, 8, 16, 6, 12, 2, -1, -1};
// Bytes compared by change detection per number type (floats raw, as kept in memory).
constexpr int kCompareSize[NF_ANGLE16 + 1] = {1, 2, 4, 4, 4, 4, 16, 8, 16, 12, 12, 4};

// What a table needs for the raw path: its row count, the rows of varying size, the largest
// fixed-size field part.
struct table_info_t {
    int count;
    uint32_t text_rows;
    uint32_t fixed_max;
};

constexpr int WireSize(int32_t type, bool window) {
    if (type < 0 || type > NF_STRING_COPY)
        return 0;  // skipped rows take no bytes
    if (type == NF_STRING && window)
        return 4;
    return kWireSize[type];
}

constexpr table_info_t Describe(const netfield_t *table, bool window) {
    table_info_t info{0, 0, 0};
    for (int i = 0; i < MAX_NETFIELDS && table[i].name; i++) {
        info.count = i + 1;
        const int size = WireSize(table[i].type, window);
        if (size < 0)
            info.text_rows |= 1u << i;
        else
            info.fixed_max += static_cast<uint32_t>(size);
    }
    return info;
}

constexpr uint32_t RowMask(int count) { return count >= 32 ? ~0u : (1u << count) - 1; }

template <typename T>
T Load(const uint8_t *p) {
    T v;
    memcpy(&v, p, sizeof(v));
    return v;
}

template <typename T>
void Store(uint8_t *p, T v) {
    memcpy(p, &v, sizeof(v));
}

// floor(fmod(a, 2 pi) * 65536 / (2 pi) + 0.5) in double precision, kept in 16 bits.
uint16_t Angle16(float angle) {
    double a = angle;
    if (!std::isfinite(a))
        return 0;
    if (a >= kTwoPi || a <= -kTwoPi)
        a = std::fmod(a, kTwoPi);  // the common case, |a| below 2 pi, is its own remainder
    // A multiply stands in for the division unless the result lies near an integer, where the
    // two could round apart; there the division decides, so the bytes never change.
    double t = a * (65536.0 / kTwoPi) + 0.5;
    int32_t v = static_cast<int32_t>(t);  // |t| <= 65537: in range
    if (static_cast<double>(v) > t)
        v--;
    const double frac = t - v;
    if (frac < 1e-6 || frac > 1 - 1e-6) {
        t = a * 65536.0 / kTwoPi + 0.5;
        v = static_cast<int32_t>(t);
        if (static_cast<double>(v) > t)
            v--;
    }
    return static_cast<uint16_t>(v);
}

float AngleFrom16(uint32_t u) { return static_cast<float>(static_cast<double>(u) * kTwoPi / 65536.0); }

// Unchecked cursors over room that was checked to hold the whole record.
struct RawOut {
    uint8_t *p;
    template <typename T>
    void Put(T v) {
        if constexpr (std::endian::native == std::endian::little) {
            memcpy(p, &v, sizeof(v));
        } else {
            for (size_t i = 0; i < sizeof(v); i++)
                p[i] = static_cast<uint8_t>(v >> (8 * i));
        }
        p += sizeof(v);
    }
    void U8(uint32_t v) { Put(static_cast<uint8_t>(v)); }
    void U16(uint32_t v) { Put(static_cast<uint16_t>(v)); }
    void U32(uint32_t v) { Put(v); }
    void Text(const char *) {}  // never reached: texts take the checked path
};

struct MsgOut {
    sizebuf_t *msg;
    void U8(uint32_t v) { MSG_WriteByte(msg, static_cast<int>(v)); }
    void U16(uint32_t v) { MSG_WriteShort(msg, static_cast<int>(v)); }
    void U32(uint32_t v) { MSG_WriteLong(msg, static_cast<int32_t>(v)); }
    void Text(const char *text) { MSG_WriteString(msg, text); }
};

struct RawIn {
    const uint8_t *p;
    template <typename T>
    T Get() {
        T v = 0;
        if constexpr (std::endian::native == std::endian::little) {
            memcpy(&v, p, sizeof(v));
        } else {
            for (size_t i = 0; i < sizeof(v); i++)
                v |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
        }
        p += sizeof(v);
        return v;
    }
    uint32_t U8() { return Get<uint8_t>(); }
    uint32_t U16() { return Get<uint16_t>(); }
    uint32_t U32() { return Get<uint32_t>(); }
    const char *Text() { return ""; }  // never reached: texts take the checked path
};

// Checked cursor: once a value is missing the record is cut short, so that value and every later
// one read as zero (never as stray bytes of a half value) and the rest of the message is consumed.
struct MsgIn {
    sizebuf_t *msg;
    bool cut = false;
    bool Take(uint32_t size) {
        if (!cut && msg->readcount <= msg->cursize && size <= msg->cursize - msg->readcount)
            return true;
        cut = true;
        msg->readcount = msg->cursize;
        return false;
    }
    uint32_t U8() { return Take(1) ? static_cast<uint32_t>(MSG_ReadByte(msg)) : 0; }
    uint32_t U16() { return Take(2) ? static_cast<uint16_t>(MSG_ReadShort(msg)) : 0; }
    uint32_t U32() { return Take(4) ? static_cast<uint32_t>(MSG_ReadLong(msg)) : 0; }
    const char *Text() { return Take(1) ? MSG_ReadStringRef(msg) : ""; }
};

// One field's wire form by type; the switch below picks the type at run time, the fixed-table
// codec at compile time.
template <int32_t Type, typename Out>
inline void PutField(Out &out, const uint8_t *p, bool window) {
    if constexpr (Type == NF_BYTE) {
        out.U8(p[0]);
    } else if constexpr (Type == NF_SHORT) {
        out.U16(Load<uint16_t>(p));
    } else if constexpr (Type == NF_LONG || Type == NF_FLOAT) {
        out.U32(Load<uint32_t>(p));
    } else if constexpr (Type == NF_FLOAT_SHORT) {
        out.U16(static_cast<uint16_t>(MSG_FloatToShort(Load<float>(p))));
    } else if constexpr (Type == NF_FLOAT_500) {
        out.U16(static_cast<uint16_t>(MSG_FloatToShort(Load<float>(p) * 500.0f)));
    } else if constexpr (Type == NF_VEC4_NORM) {
        for (int i = 0; i < 4; i++)
            out.U16(static_cast<uint16_t>(MSG_FloatToShort(Load<float>(p + 4 * i) * 32767.0f)));
    } else if constexpr (Type == NF_VEC2 || Type == NF_VEC3 || Type == NF_VEC4) {
        constexpr int n = Type == NF_VEC2 ? 2 : Type == NF_VEC3 ? 3 : 4;
        for (int i = 0; i < n; i++)
            out.U32(Load<uint32_t>(p + 4 * i));
    } else if constexpr (Type == NF_VEC3_SHORT) {
        for (int i = 0; i < 3; i++)
            out.U16(static_cast<uint16_t>(MSG_FloatToShort(Load<float>(p + 4 * i))));
    } else if constexpr (Type == NF_ANGLE16) {
        out.U16(Angle16(Load<float>(p)));
    } else if constexpr (Type == NF_STRING) {
        if (window)
            out.U32(UI_WindowOffset(Load<const char *>(p)));
        else
            out.Text(Load<const char *>(p));
    } else if constexpr (Type == NF_STRING_COPY) {
        out.Text(Load<const char *>(p));
    }
}

template <int32_t Type, typename In>
inline void GetField(In &in, uint8_t *p, bool window) {
    if constexpr (Type == NF_BYTE) {
        p[0] = static_cast<uint8_t>(in.U8());
    } else if constexpr (Type == NF_SHORT) {
        Store<uint16_t>(p, static_cast<uint16_t>(in.U16()));
    } else if constexpr (Type == NF_LONG || Type == NF_FLOAT) {
        Store<uint32_t>(p, in.U32());
    } else if constexpr (Type == NF_FLOAT_SHORT) {
        Store<float>(p, static_cast<float>(static_cast<int16_t>(in.U16())));
    } else if constexpr (Type == NF_FLOAT_500) {
        Store<float>(p, static_cast<float>(static_cast<int16_t>(in.U16())) / 500.0f);
    } else if constexpr (Type == NF_VEC4_NORM) {
        for (int i = 0; i < 4; i++)
            Store<float>(p + 4 * i, static_cast<float>(static_cast<int16_t>(in.U16())) / 32767.0f);
    } else if constexpr (Type == NF_VEC2 || Type == NF_VEC3 || Type == NF_VEC4) {
        constexpr int n = Type == NF_VEC2 ? 2 : Type == NF_VEC3 ? 3 : 4;
        for (int i = 0; i < n; i++)
            Store<uint32_t>(p + 4 * i, in.U32());
    } else if constexpr (Type == NF_VEC3_SHORT) {
        for (int i = 0; i < 3; i++)
            Store<float>(p + 4 * i, static_cast<float>(static_cast<int16_t>(in.U16())));
    } else if constexpr (Type == NF_ANGLE16) {
        Store<float>(p, AngleFrom16(in.U16()));
    } else if constexpr (Type == NF_STRING) {
        if (window)
            Store<const char *>(p, UI_WindowSlot(in.U32()));
        else
            Store<const char *>(p, in.Text());
    } else if constexpr (Type == NF_STRING_COPY) {
        char *slot = Load<char *>(p);
        player_state_t::SetText(slot, in.Text());
        Store<char *>(p, slot);
    }
}

#define QLM_FIELD_TYPES(X)                                                                                  \
    X(NF_BYTE) X(NF_SHORT) X(NF_LONG) X(NF_FLOAT) X(NF_FLOAT_SHORT) X(NF_FLOAT_500) X(NF_VEC4_NORM) X(NF_VEC2) \
        X(NF_VEC4) X(NF_VEC3_SHORT) X(NF_VEC3) X(NF_ANGLE16) X(NF_STRING) X(NF_STRING_COPY)

template <typename Out>
void WriteField(Out &out, const uint8_t *record, const netfield_t &row, bool window) {
    const uint8_t *p = record + row.offset;
    switch (row.type) {
#define QLM_PUT(T)                     \
    case T:                            \
        PutField<T>(out, p, window);   \
        break;
        QLM_FIELD_TYPES(QLM_PUT)
#undef QLM_PUT
    default:
        break;
    }
}

template <typename In>
void ReadField(In &in, uint8_t *record, const netfield_t &row, bool window) {
    uint8_t *p = record + row.offset;
    switch (row.type) {
#define QLM_GET(T)                     \
    case T:                            \
        GetField<T>(in, p, window);    \
        break;
        QLM_FIELD_TYPES(QLM_GET)
#undef QLM_GET
    default:
        break;  // unknown types are skipped
    }
}

template <typename Out>
void WriteRows(Out &out, const uint8_t *record, const netfield_t *table, uint32_t rows, bool window) {
    while (rows) {
        const int i = std::countr_zero(rows);
        rows &= rows - 1;
        WriteField(out, record, table[i], window);
    }
}

template <typename In>
void ReadRows(In &in, uint8_t *record, const netfield_t *table, uint32_t rows, bool window) {
    while (rows) {
        const int i = std::countr_zero(rows);
        rows &= rows - 1;
        ReadField(in, record, table[i], window);
    }
}

// Appends header (when given) and fields as one whole record, or nothing.
void WriteRecord(sizebuf_t *msg, const void *record, const netfield_t *table, const table_info_t &info,
                 uint32_t mask, bool header, int number, bool window) {
    const uint8_t *rec = static_cast<const uint8_t *>(record);
    const uint32_t rows = mask & RowMask(info.count);
    const uint32_t bound = info.fixed_max + (header ? 6 : 0);
    if (!(rows & info.text_rows) && msg->cursize <= msg->maxsize && bound <= msg->maxsize - msg->cursize) {
        RawOut out{msg->data + msg->cursize};
        if (header) {
            out.U32(mask);
            out.U16(static_cast<uint32_t>(number));
        }
        WriteRows(out, rec, table, rows, window);
        msg->cursize = static_cast<uint32_t>(out.p - msg->data);
        return;
    }
    MSG_Message whole(msg);
    MsgOut out{msg};
    if (header) {
        out.U32(mask);
        out.U16(static_cast<uint32_t>(number));
    }
    WriteRows(out, rec, table, rows, window);
}

// Reads the fields of mask; false when the record was cut short by the message's end.
bool ReadRecord(sizebuf_t *msg, void *record, const netfield_t *table, const table_info_t &info, uint32_t mask,
                bool window) {
    uint8_t *rec = static_cast<uint8_t *>(record);
    const uint32_t rows = mask & RowMask(info.count);
    if (!(rows & info.text_rows) && msg->readcount <= msg->cursize &&
        info.fixed_max <= msg->cursize - msg->readcount) {
        RawIn in{msg->data + msg->readcount};
        ReadRows(in, rec, table, rows, window);
        msg->readcount = static_cast<uint32_t>(in.p - msg->data);
        return true;
    }
    MsgIn in{msg};
    ReadRows(in, rec, table, rows, window);
    return !in.cut;
}

}  // namespace

#define ES(field, type) {#field, static_cast<uint32_t>(offsetof(entity_state_t, field)), type}
constexpr netfield_t entityStateFields[ENTITY_STATE_FIELDS + 1] = {
    ES(class_id, NF_LONG),        ES(origin, NF_VEC3),          ES(angle, NF_ANGLE16),
    ES(scale, NF_FLOAT_500),      ES(frame, NF_LONG),           ES(model, NF_SHORT),
    ES(model2, NF_SHORT),         ES(effect, NF_SHORT),         ES(effect_flags, NF_SHORT),
    ES(image, NF_SHORT),          ES(name, NF_SHORT),           ES(hover_value, NF_LONG),
    ES(player, NF_BYTE),          ES(flags, NF_LONG),           ES(renderfx, NF_BYTE),
    ES(ability, NF_BYTE),         ES(pathing_width, NF_SHORT),  ES(pathing_height, NF_SHORT),
    ES(pathing_preview, NF_LONG), ES(radius, NF_FLOAT),         ES(collision, NF_FLOAT),
    ES(ground_offset, NF_FLOAT),  ES(splat, NF_LONG),           ES(shadow, NF_SHORT),
    ES(shadow_rect, NF_LONG),     ES(stats, NF_LONG),           ES(event, NF_BYTE),
    ES(sound, NF_SHORT),          ES(sound_damp, NF_BYTE),      {nullptr, 0, 0},
};
#undef ES

#define PS(field, type) {#field, static_cast<uint32_t>(offsetof(player_state_t, field)), type}
constexpr netfield_t playerStateFields[PLAYER_STATE_FIELDS + 1] = {
    PS(viewangles, NF_VEC3),
    PS(vieworigin, NF_VEC3),
    PS(fov, NF_FLOAT),
    PS(viewoffset, NF_VEC3),
    PS(eyeoffset, NF_VEC3),
    PS(distance, NF_VEC3),
    PS(rdflags, NF_LONG),
    PS(uiflags, NF_LONG),
    PS(client_ui_state, NF_LONG),
    PS(cinematic_portrait, NF_LONG),
    PS(name, NF_STRING_COPY),
    PS(start_location, NF_LONG),
    PS(cinefade, NF_FLOAT),
    PS(texts[0], NF_STRING_COPY),
    PS(texts[1], NF_STRING_COPY),
    PS(cinefilter_image, NF_LONG),
    PS(cinefilter_color, NF_LONG),
    PS(cinefilter_blendmode, NF_LONG),
    PS(cinefilter_uv, NF_VEC4),
    PS(cinefilter_texmapflags, NF_LONG),
    {nullptr, 0, 0},
};
#undef PS

#define UF(field, type) {#field, static_cast<uint32_t>(offsetof(uiFrame_t, field)), type}
constexpr netfield_t uiFrameFields[UI_FRAME_FIELDS + 1] = {
    UF(parent, NF_SHORT),
    UF(flagsvalue, NF_LONG),
    UF(points.x[FPP_MIN], NF_LONG),
    UF(points.x[FPP_MID], NF_LONG),
    UF(points.x[FPP_MAX], NF_LONG),
    UF(points.y[FPP_MIN], NF_LONG),
    UF(points.y[FPP_MID], NF_LONG),
    UF(points.y[FPP_MAX], NF_LONG),
    UF(size, NF_VEC2),
    UF(textLength, NF_SHORT),
    UF(tex.index, NF_LONG),
    UF(tex.coord, NF_LONG),
    UF(stat, NF_BYTE),
    UF(color, NF_LONG),
    UF(text, NF_STRING),
    UF(tooltip, NF_STRING),
    UF(onclick, NF_STRING),
    UF(hotkey, NF_BYTE),
    UF(value, NF_FLOAT),
    {nullptr, 0, 0},
};
#undef UF

namespace {

constexpr table_info_t kEntityInfo = Describe(entityStateFields, false);
constexpr table_info_t kPlayerInfo = Describe(playerStateFields, false);
constexpr table_info_t kFrameInfo = Describe(uiFrameFields, false);
constexpr table_info_t kWindowInfo = Describe(uiFrameFields, true);
static_assert(kEntityInfo.count == ENTITY_STATE_FIELDS && kEntityInfo.text_rows == 0);
static_assert(kPlayerInfo.count == PLAYER_STATE_FIELDS);
static_assert(kFrameInfo.count == UI_FRAME_FIELDS && kWindowInfo.text_rows == 0);

const table_info_t &InfoFor(const netfield_t *table, bool window, table_info_t &scratch) {
    if (table == entityStateFields)
        return kEntityInfo;
    if (table == playerStateFields)
        return kPlayerInfo;
    if (table == uiFrameFields)
        return window ? kWindowInfo : kFrameInfo;
    scratch = Describe(table, window);
    return scratch;
}

template <int N>
bool IsZero(const uint8_t *p) {
    if constexpr (N == 1)
        return p[0] == 0;
    else if constexpr (N == 2)
        return Load<uint16_t>(p) == 0;
    else if constexpr (N == 4)
        return Load<uint32_t>(p) == 0;
    else if constexpr (N == 8)
        return Load<uint64_t>(p) == 0;
    else if constexpr (N == 12)
        return (Load<uint64_t>(p) | Load<uint32_t>(p + 8)) == 0;
    else
        return (Load<uint64_t>(p) | Load<uint64_t>(p + 8)) == 0;
}

// A table of fixed-size fields known at compile time, unrolled: change detection compares each
// field with a constant width and the codec writes straight-line code. Used for entities, where a
// frame carries thousands of records.
template <const netfield_t *Table>
struct FixedCodec {
    template <size_t... I>
    static uint32_t Bits(const uint8_t *a, const uint8_t *b, std::index_sequence<I...>) {
        uint32_t mask = 0;
        ((mask |= static_cast<uint32_t>(memcmp(a + Table[I].offset, b + Table[I].offset,
                                               kCompareSize[Table[I].type]) != 0)
                  << I),
         ...);
        return mask;
    }
    // Bits against the all-zero record: one load per field.
    template <size_t... I>
    static uint32_t NonZero(const uint8_t *b, std::index_sequence<I...>) {
        uint32_t mask = 0;
        ((mask |= static_cast<uint32_t>(!IsZero<kCompareSize[Table[I].type]>(b + Table[I].offset)) << I), ...);
        return mask;
    }
    template <size_t... I>
    static void Write(RawOut &out, const uint8_t *rec, uint32_t rows, std::index_sequence<I...>) {
        ((rows & (1u << I) ? PutField<Table[I].type>(out, rec + Table[I].offset, false) : void()), ...);
    }
    template <size_t... I>
    static void Read(RawIn &in, uint8_t *rec, uint32_t rows, std::index_sequence<I...>) {
        ((rows & (1u << I) ? GetField<Table[I].type>(in, rec + Table[I].offset, false) : void()), ...);
    }
};

using EntityCodec = FixedCodec<entityStateFields>;
using EntityRows = std::make_index_sequence<ENTITY_STATE_FIELDS>;

const entity_state_t kNullEntity{};
const uiFrame_t kNullFrame{};

}  // namespace

int MSG_FieldWireSize(int32_t type, bool window) {
    if (type < 0 || type > NF_STRING_COPY)
        return -1;
    return WireSize(type, window);
}

uint32_t MSG_GetBits(const void *from, const void *to, const netfield_t *table, bool window) {
    const uint8_t *a = static_cast<const uint8_t *>(from);
    const uint8_t *b = static_cast<const uint8_t *>(to);
    uint32_t mask = 0;
    for (int i = 0; i < MAX_NETFIELDS && table[i].name; i++) {
        const netfield_t &row = table[i];
        const uint8_t *fa = a + row.offset;
        const uint8_t *fb = b + row.offset;
        bool changed;
        if (row.type >= NF_BYTE && row.type <= NF_ANGLE16) {
            changed = memcmp(fa, fb, static_cast<size_t>(kCompareSize[row.type])) != 0;
        } else if (row.type == NF_STRING && window) {
            changed = UI_WindowOffset(Load<const char *>(fa)) != UI_WindowOffset(Load<const char *>(fb));
        } else if (row.type == NF_STRING) {
            // An empty new text is never sent: the receiver keeps the text it has.
            const char *nb = Load<const char *>(fb);
            changed = nb && *nb && Load<const char *>(fa) != nb;
        } else if (row.type == NF_STRING_COPY) {
            // Owned texts are compared by content: every engine copy has its own storage.
            const char *na = Load<const char *>(fa);
            const char *nb = Load<const char *>(fb);
            changed = nb && *nb && (!na || strcmp(na, nb) != 0);
        } else {
            changed = false;
        }
        if (changed)
            mask |= 1u << i;
    }
    return mask;
}

void MSG_WriteFields(sizebuf_t *msg, const void *record, const netfield_t *table, uint32_t mask, bool window) {
    table_info_t scratch;
    WriteRecord(msg, record, table, InfoFor(table, window, scratch), mask, false, 0, window);
}

void MSG_ReadFields(sizebuf_t *msg, void *record, const netfield_t *table, uint32_t mask, bool window) {
    table_info_t scratch;
    ReadRecord(msg, record, table, InfoFor(table, window, scratch), mask, window);
}

void MSG_WriteDeltaEntity(sizebuf_t *msg, const entity_state_t *from, const entity_state_t *to, bool force) {
    if (!from)
        from = &kNullEntity;
    if (!force && memcmp(from, to, sizeof(*to)) == 0)
        return;
    const uint32_t mask = from == &kNullEntity
                              ? EntityCodec::NonZero(reinterpret_cast<const uint8_t *>(to), EntityRows{})
                              : EntityCodec::Bits(reinterpret_cast<const uint8_t *>(from),
                                                  reinterpret_cast<const uint8_t *>(to), EntityRows{});
    if (!force && mask == 0)
        return;
    if (msg->cursize <= msg->maxsize && kEntityInfo.fixed_max + 6 <= msg->maxsize - msg->cursize) {
        RawOut out{msg->data + msg->cursize};
        out.U32(mask);
        out.U16(static_cast<uint32_t>(to->number));
        EntityCodec::Write(out, reinterpret_cast<const uint8_t *>(to), mask, EntityRows{});
        msg->cursize = static_cast<uint32_t>(out.p - msg->data);
        return;
    }
    WriteRecord(msg, to, entityStateFields, kEntityInfo, mask, true, to->number, false);
}

void MSG_ReadDeltaEntity(sizebuf_t *msg, entity_state_t *out, int number, uint32_t mask) {
    out->number = number;
    if (msg->readcount <= msg->cursize && kEntityInfo.fixed_max <= msg->cursize - msg->readcount) {
        RawIn in{msg->data + msg->readcount};
        EntityCodec::Read(in, reinterpret_cast<uint8_t *>(out), mask, EntityRows{});
        msg->readcount = static_cast<uint32_t>(in.p - msg->data);
        return;
    }
    ReadRecord(msg, out, entityStateFields, kEntityInfo, mask, false);
}

void MSG_WriteDeltaPlayerState(sizebuf_t *msg, const player_state_t *from, const player_state_t *to) {
    static const player_state_t null_state;
    if (!from)
        from = &null_state;
    const uint32_t mask = MSG_GetBits(from, to, playerStateFields, false);
    uint32_t stats_mask = 0;
    for (int i = 0; i < MAX_PLAYER_STATS; i++)
        if (from->stats[i] != to->stats[i])
            stats_mask |= 1u << i;
    MSG_Message whole(msg);
    MSG_WriteLong(msg, static_cast<int32_t>(mask));
    MSG_WriteShort(msg, to->number);
    MsgOut out{msg};
    WriteRows(out, reinterpret_cast<const uint8_t *>(to), playerStateFields, mask, false);
    MSG_WriteLong(msg, static_cast<int32_t>(stats_mask));
    for (int i = 0; i < MAX_PLAYER_STATS; i++)
        if (stats_mask & (1u << i))
            MSG_WriteLong(msg, to->stats[i]);
}

void MSG_ReadDeltaPlayerState(sizebuf_t *msg, player_state_t *out, int number, uint32_t mask) {
    out->number = number;
    if (!ReadRecord(msg, out, playerStateFields, kPlayerInfo, mask, false))
        return;  // cut short: the stats mask is missing too
    MsgIn in{msg};
    const uint32_t stats_mask = in.U32();
    for (int i = 0; i < MAX_PLAYER_STATS; i++)
        if (stats_mask & (1u << i))
            out->stats[i] = static_cast<int32_t>(in.U32());
}

void MSG_WriteDeltaUIFrame(sizebuf_t *msg, const uiFrame_t *from, const uiFrame_t *to, int force) {
    if (!from)
        from = &kNullFrame;
    const uint32_t mask = MSG_GetBits(from, to, uiFrameFields, false);
    if (mask == 0 && force != 1)
        return;
    WriteRecord(msg, to, uiFrameFields, kFrameInfo, mask, true, static_cast<int>(to->number), false);
}

void MSG_WriteDeltaUIWindowFrame(sizebuf_t *msg, const uiFrame_t *from, const uiFrame_t *to, int force) {
    if (!from)
        from = &kNullFrame;
    const uint32_t mask = MSG_GetBits(from, to, uiFrameFields, true);
    if (mask == 0 && force != 1)
        return;
    WriteRecord(msg, to, uiFrameFields, kWindowInfo, mask, true, static_cast<int>(to->number), true);
}

void MSG_ReadDeltaUIFrame(sizebuf_t *msg, uiFrame_t *out, int number, uint32_t mask) {
    out->number = static_cast<uint32_t>(number);
    ReadRecord(msg, out, uiFrameFields, kFrameInfo, mask, false);
}

bool MSG_ReadDeltaUIWindowFrame(sizebuf_t *msg, uiFrame_t *out, int number, uint32_t mask) {
    uint32_t needed = 0;
    for (uint32_t rows = mask; rows; rows &= rows - 1) {
        const int i = std::countr_zero(rows);
        if (i >= UI_FRAME_FIELDS || uiFrameFields[i].type < NF_BYTE || uiFrameFields[i].type > NF_STRING)
            return false;
        needed += static_cast<uint32_t>(WireSize(uiFrameFields[i].type, true));
    }
    if (msg->readcount > msg->cursize || needed > msg->cursize - msg->readcount)
        return false;
    out->number = static_cast<uint32_t>(number);
    ReadRecord(msg, out, uiFrameFields, kWindowInfo, mask, true);
    return true;
}

void MSG_WriteEntityBits(sizebuf_t *msg, uint32_t mask, int number) {
    MSG_Message whole(msg);
    MSG_WriteLong(msg, static_cast<int32_t>(mask));
    MSG_WriteShort(msg, number);
}

void MSG_WritePlayerBits(sizebuf_t *msg, uint32_t mask, int number) { MSG_WriteEntityBits(msg, mask, number); }

int MSG_ReadEntityBits(sizebuf_t *msg, uint32_t *mask) {
    *mask = static_cast<uint32_t>(MSG_ReadLong(msg));
    return MSG_ReadShort(msg);
}

int MSG_ReadPlayerBits(sizebuf_t *msg, uint32_t *mask) { return MSG_ReadEntityBits(msg, mask); }

namespace {

// Payload bytes after the kind byte; 0 for kinds that carry none on the wire.
constexpr uint32_t kInputPayload[INPUT_MAX_KIND + 1] = {8, 16, 3, 8};

bool InputValid(const client_input_t &in) {
    switch (in.kind) {
    case INPUT_CAMERA:
        return std::isfinite(in.values[0]) && std::isfinite(in.values[1]);
    case INPUT_VIEW:
        return std::isfinite(in.values[0]) && std::isfinite(in.values[1]) && std::isfinite(in.values[2]) &&
               std::isfinite(in.values[3]) && in.values[3] >= 0.0f;
    case INPUT_MOVE:
        return in.words[0] <= INPUT_MOVE_MAX_MASK && in.words[1] <= INPUT_MOVE_MAX_MSEC;
    case INPUT_CAMERA_PREFS:
        return std::isfinite(in.values[0]) && std::isfinite(in.values[1]) && in.values[0] >= 0.0f &&
               in.values[1] >= 0.0f;
    default:
        return false;
    }
}

}  // namespace

void MSG_WriteInput(sizebuf_t *msg, const client_input_t *input) {
    MSG_Message whole(msg);
    // Values too large for their byte or u16 are clamped, never wrapped into a valid record.
    MSG_WriteByte(msg, static_cast<int>(input->kind > 255 ? 255 : input->kind));
    switch (input->kind) {
    case INPUT_CAMERA:
    case INPUT_CAMERA_PREFS:
        MSG_WriteFloat(msg, input->values[0]);
        MSG_WriteFloat(msg, input->values[1]);
        break;
    case INPUT_VIEW:
        for (float v : input->values)
            MSG_WriteFloat(msg, v);
        break;
    case INPUT_MOVE:
        MSG_WriteByte(msg, static_cast<int>(input->words[0] > 255 ? 255 : input->words[0]));
        MSG_WriteShort(msg, static_cast<int>(input->words[1] > 65535 ? 65535 : input->words[1]));
        break;
    default:
        break;
    }
}

bool MSG_ReadInput(sizebuf_t *msg, client_input_t *input) {
    *input = client_input_t{};
    if (msg->readcount >= msg->cursize)
        return false;
    input->kind = static_cast<uint32_t>(MSG_ReadByte(msg));
    if (input->kind > INPUT_MAX_KIND)
        return false;
    if (kInputPayload[input->kind] > msg->cursize - msg->readcount)
        return false;
    switch (input->kind) {
    case INPUT_CAMERA:
    case INPUT_CAMERA_PREFS:
        input->values[0] = MSG_ReadFloat(msg);
        input->values[1] = MSG_ReadFloat(msg);
        break;
    case INPUT_VIEW:
        for (float &v : input->values)
            v = MSG_ReadFloat(msg);
        break;
    case INPUT_MOVE:
        input->words[0] = static_cast<uint32_t>(MSG_ReadByte(msg));
        input->words[1] = static_cast<uint16_t>(MSG_ReadShort(msg));
        break;
    default:
        break;
    }
    return InputValid(*input);
}
