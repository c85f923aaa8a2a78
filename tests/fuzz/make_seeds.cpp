// Writes the binary fuzz seeds into <folder>/<target>/ with the tests' own builders, so no
// opaque archive, map or message bytes need to live in the tree.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "tests/codecs/codec_encoders.h"
#include "tests/frontend/fe_fixtures.h"
#include "tests/fuzz/vesk_snapshot_host.h"
#include "tests/map/map_builder.h"
#include "tests/mpq/mpq_builder.h"
#include "tests/sound/wav_writer.h"
#include "tests/updater/upd_archive_builder.h"
#include "common/msg_delta.h"
#include "common/netchan.h"
#include "common/protocol.h"
#include "modules/online/online_wire.h"
#include "vesk.h"

namespace {

using mpqtest::Bytes;

// The vector gets the characters alone, with no terminating zero, so the sizes derived from it are
// exact text lengths. A literal passed here first becomes a std::string and so ends at its first
// zero byte.
Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// ---- archives: zlib members through the writer, one raw sector of each other codec ----

Bytes SmallArchive() {
    // The archive writer works on a path, so the archive goes through a temporary folder and is
    // read back into memory. The folder object stays in scope until ReadAll has produced the
    // result.
    mpqtest::TempDir dir;
    const std::string path = dir / "small.mpq";
    // Failure is reported as an empty vector. main refuses to write an empty seed and turns it
    // into a nonzero exit status, so a builder needs no other error channel.
    if (!mpqtest::WriteArchive(path, {{"a.txt", Text("hello world\n")}, {"big.txt", Bytes(5000, 'x')}}))
        return {};
    return mpqtest::ReadAll(path);
}

// Member "a" as one compressed sector behind its mask byte, and a listfile naming it.
Bytes SectorArchive(uint8_t mask, const Bytes &packed, uint32_t fileSize) {
    // The mask byte must come first in the sector, because it tells the reader which codecs to
    // undo before it touches the packed bytes.
    Bytes sector{mask};
    sector.insert(sector.end(), packed.begin(), packed.end());
    // The size given for "a" is the unpacked one, so callers pass the length of the decoded data
    // and not of the packed bytes. The listfile has no compression flag, so its size is simply its
    // text: 3 bytes for "a\r\n" plus 12 for "(listfile)\r\n" make 15.
    return mpqtest::RawArchive({
        {"a", mpqtest::SectorBody({sector}), fileSize, MPQ_FILE_EXISTS | MPQ_FILE_COMPRESSED},
        {"(listfile)", Text("a\r\n(listfile)\r\n"), 15, MPQ_FILE_EXISTS},
    });
}

// The 58 characters are mostly repeated words, which gives a dictionary coder something to copy
// from earlier output. DclArchive uses the same constant for the packed data and for the stated
// size, so the text can change without breaking either.
const Bytes kDclText = Text("peon peon peon footman footman grunt grunt grunt peon peon");

// Mask 0x08 selects the implode codec. The seed table calls this with coded literals and 4
// dictionary bits, and with plain literals and 5, so both literal forms and two dictionary sizes
// are covered.
Bytes DclArchive(bool coded, int dictBits) {
    return SectorArchive(0x08, DclImplode(kDclText, coded, dictBits), uint32_t(kDclText.size()));
}

// Sixty samples of a sine, as mono or as thirty stereo frames.
mpqtest::Bytes AdpcmArchive(int channels, bool huffman) {
    // A step of 0.3 radians gives about 21 samples per cycle, so sixty samples hold nearly three
    // cycles with rising and falling slopes. The peak of 8000 stays well inside the 16-bit range.
    std::vector<int16_t> pcm(60);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(8000 * std::sin(0.3 * double(i)));
    const AdpcmStream s = AdpcmEncode(pcm, channels, 3);
    // One bit names the ADPCM layout and another adds Huffman coding on top: mono alone is 0x40,
    // stereo with Huffman is 0x81. The Huffman step packs the ADPCM bytes, so a reader has to undo
    // it first and ADPCM second. The mask and the choice of bytes in the next statement must
    // agree.
    const uint8_t mask = uint8_t((channels == 1 ? 0x40 : 0x80) | (huffman ? 0x01 : 0));
    return SectorArchive(mask, huffman ? HuffmanEncode(s.bytes) : s.bytes, uint32_t(s.decoded.size()));
}

// ---- sound files ----

Bytes SoundWave(const wav_writer::Format &f, const std::vector<Bytes> &extra, size_t data_bytes) {
    // An unrelated chunk of odd length stands before the format chunk. A reader can't assume that
    // the format comes first, and has to respect RIFF's even alignment when it steps over these 5
    // bytes.
    std::vector<Bytes> chunks{wav_writer::Chunk("LIST", Bytes(5, 'i')), wav_writer::Fmt(f)};
    chunks.insert(chunks.end(), extra.begin(), extra.end());
    Bytes data(data_bytes);
    // 37 is odd, so the pattern runs through all 256 byte values before it repeats. The length is
    // in bytes, not samples, which lets callers choose awkward sizes: 301 makes an odd data chunk,
    // and 64 * 3 + 20 leaves a tail shorter than 64.
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 37 + 11);
    chunks.push_back(wav_writer::Chunk("data", data));
    return wav_writer::Riff(chunks);
}

// ---- maps ----

Bytes SmallMap(uint32_t version) {
    // Version 11 gets a terrain and a path map, whose 64 bytes are one for each of its 8 x 8
    // cells. Any other argument takes the second branch and gives a version 12 terrain of unequal
    // sides with no path map, so a mix-up of width and height has a chance to show.
    maptest::Map m;
    if (version == 11) {
        m.Add("vornmap.vre", maptest::Terrain(11, 3, 3, -128.0f, -128.0f));
        m.Add("vornmap.wpm", maptest::PathMap(8, 8, Bytes(64, 0x02)));
    } else {
        m.Add("vornmap.vre", maptest::Terrain(12, 2, 4));
    }
    return m.Build();
}

// This map has no terrain member, unlike SmallMap and PlacementsMap. It exercises the info file,
// the string table and the script alone, with Windows line ends in the string table and plain ones
// in the script.
Bytes InfoStringsMap() {
    maptest::Info info;
    info.format = 31;
    maptest::Map m;
    m.Add("vornmap.vri", maptest::InfoFile(info));
    m.Add("vornmap.wts", "STRING 1\r\n{\r\nName\r\n}\r\n");
    m.Add("scripts\\vornmap.j", "function main takes nothing returns nothing\nendfunction\n");
    return m.Build();
}

// The terrain is the same as in SmallMap(11), so the placement files are the new part of this
// seed. Each member has its own format version as the first argument of its builder, and these
// versions are independent of the terrain's.
Bytes PlacementsMap() {
    maptest::Doodad empty;
    empty.type = 0;  // an empty slot of version 13
    maptest::Unit footman;
    footman.inventory = {{0, 1}};
    footman.random_kind = 2;
    // The values of the changes are raw bytes, so the text value has to spell out its own closing
    // zero.
    const maptest::Object ability{0x41487462, 0x41303031, {{1, 3, {'a', 0}}, {2, 4, {1}}}, 1};
    maptest::Map m;
    m.Add("vornmap.vre", maptest::Terrain(11, 3, 3, -128.0f, -128.0f));
    m.Add("vornmap.doo", maptest::DoodadFile(13, 0, {maptest::Doodad{}, empty}, {{0x4c54, 1, 1}}));
    m.Add("vornmapUnits.doo", maptest::UnitFile(8, 11, {footman}));
    // The first object list is empty and the second holds one entry, so a reader meets both a zero
    // count and a filled list in the same file.
    m.Add("vornmap.vra", maptest::ObjectFile(3, true, {}, {ability}));
    m.Add("vornmap.vrr", maptest::RegionFile(5, {{1, "r"}}));
    return m.Build();
}

// ---- the executable's version block alone, as the reader finds it by its key ----

Bytes VersionBlock() {
    using fe_test::Hi;
    // A whole executable is built only to cut the version block out of it. The seed then has the
    // layout that the executable builder produces, and the two stay in step when that builder
    // changes.
    const Bytes exe = fe_test::BuildExecutable(Hi(1, 27), Hi(0, 52), Hi(1, 27), Hi(0, 52));
    // These are the first four letters of the block's key as 16-bit little-endian characters,
    // hence the zero after each letter.
    static const uint8_t key[] = {'V', 0, 'S', 0, '_', 0, 'V', 0};
    // The key sits behind three 16-bit header fields, so the search starts at 6 to keep i - 6 from
    // going below zero. The upper bound keeps both the comparison and the 92-byte copy inside the
    // executable.
    for (size_t i = 6; i + 92 <= exe.size(); ++i)
        if (memcmp(exe.data() + i, key, sizeof key) == 0) {
            // The 92 bytes are 6 of header, 32 of key with its terminator, 2 of padding and 52 of
            // fixed file information. The fixed part thus starts at 40, and the offsets patched
            // below are 40 + 24, 40 + 32 and 40 + 36.
            Bytes block(exe.begin() + long(i - 6), exe.begin() + long(i - 6 + 92));
            // flags mask, flags, operating system (32-bit Windows), type (application)
            fe_test::PutU32(block, 64, 0x3F);
            fe_test::PutU32(block, 72, 4);
            fe_test::PutU32(block, 76, 1);
            return block;
        }
    // Without a match the result is empty, which main reports as a seed that could not be made.
    return {};
}

// ---- datagrams for the channel target: {u16 length, bytes} each ----

void PutDatagram(Bytes &out, const Bytes &d) {
    // The length prefix is 16 bits wide, so a datagram has to stay below 65536 bytes. The largest
    // built here is one fragment: 16 header bytes and NETCHAN_FRAGMENT_DATA of payload.
    maptest::PutU16(out, uint16_t(d.size()));
    out.insert(out.end(), d.begin(), d.end());
}

// Both fragments of a 2000-byte message, an ordinary packet, and a connect request.
Bytes ChannelDatagrams() {
    constexpr uint32_t kLength = 2000;
    Bytes out;
    // Both fragments repeat the sequence number and the full length; only the offset and the
    // payload differ. The second one carries what is left of the 2000 bytes, so it is shorter than
    // the first.
    for (uint32_t offset = 0; offset < kLength; offset += NETCHAN_FRAGMENT_DATA) {
        Bytes d;
        maptest::PutU32(d, 1 | 0x40000000);  // sequence 1, fragmented
        maptest::PutU32(d, 0);
        maptest::PutU32(d, offset);
        maptest::PutU32(d, kLength);
        // Each payload byte is the low byte of its position in the whole message and not in the
        // fragment. A fragment put back at the wrong offset would therefore usually give different
        // bytes.
        for (uint32_t i = offset; i < kLength && i < offset + NETCHAN_FRAGMENT_DATA; ++i)
            d.push_back(uint8_t(i));
        PutDatagram(out, d);
    }
    Bytes plain;
    // Sequence 2 follows the fragmented message's 1. Without the fragment bit the offset and
    // length words are left out, so the payload begins at byte 8 instead of 16.
    maptest::PutU32(plain, 2);
    maptest::PutU32(plain, 5);
    for (char c : std::string("hello"))
        plain.push_back(uint8_t(c));
    PutDatagram(out, plain);
    // Four 0xFF bytes stand where the other packets have their sequence number, which is how a
    // receiver tells a request outside the channel from channel traffic.
    Bytes oob = {0xFF, 0xFF, 0xFF, 0xFF};
    for (char c : std::string("connect 36 1234\n\\name\\x"))
        oob.push_back(uint8_t(c));
    PutDatagram(out, oob);
    return out;
}

// ---- a snapshot of the fuzz target's script with its first thread asleep in a wait ----

int Append(void *user, void *buffer, size_t length) {
    // The snapshot writer hands over its data in pieces of its own choosing. Each is copied to the
    // end of the vector before returning, and the 1 reports success so that the writer goes on.
    auto *out = static_cast<Bytes *>(user);
    const auto *p = static_cast<const uint8_t *>(buffer);
    out->insert(out->end(), p, p + length);
    return 1;
}

// The host is installed before the state is created, in the same order as in the fuzz target, and
// the script is the same kScript. A snapshot refers to the code it was taken from, so another
// script here would give the target a seed that doesn't fit its state.
Bytes ThreadSnapshot() {
    vesk_snapshot_host::Install();
    vesk_state_t *state = vesk_newstate();
    // The local copy gives vesk_dobuffer a writable buffer, which a constant string could not.
    std::string script(vesk_snapshot_host::kScript);
    Bytes out;
    if (vesk_dobuffer(state, script.data())) {
        // The script must be loaded before "main" can be found by name. Resuming the new thread
        // runs it up to its wait, and without this step the snapshot would hold no sleeping
        // thread.
        vesk_resume(state, vesk_startcoroutinebyname(state, "main"));
        vesk_snapshot_io_t io{&out, Append, nullptr};
        // A refused save may already have passed some bytes to Append. Clearing them makes the
        // failure visible to main, where a partial snapshot would be written out as a seed.
        if (!vesk_writesnapshot(state, &io))
            out.clear();
    }
    vesk_close(state);
    return out;
}

// ---- release archives: a small release as tar in gzip, as plain tar and as zip ----

Bytes ReleaseTar() {
    // The tar format can split a path between a name field and a prefix field. With the prefix set
    // below, the full path is share/vorthane/config.cfg, the same one that ReleaseZip stores
    // whole.
    updtest::TarEntry config{"config.cfg", Text("set a 1\n")};
    config.prefix = "share/vorthane";
    // Type '5' is a folder and '0' a regular file. The 700-byte member doesn't fit one 512-byte
    // tar block, so it takes two, with 324 bytes of padding before the next header.
    return updtest::Tar({{"share/", {}, '5', 0755}, {"quillmoor", Bytes(700, 'q'), '0', 0755},
                         {"lib/libx.so.1", Text("elf")}, config});
}

Bytes ReleaseZip() {
    // The folder has no data and ends in a slash. Its Unix mode 040755 is octal and joins the
    // directory type 040000 to the permissions 0755, so a reader can recognise it by either sign.
    updtest::ZipEntry folder{"bin/", {}, 0};
    folder.unix_mode = 040755;
    return updtest::Zip({folder, {"quillmoor", Bytes(700, 'q')}, {"lib/libx.so", Text("elf"), 0},
                         {"share/vorthane/config.cfg", Text("set a 1\n")}});
}

// ---- server messages for the client's parser: a frame, a layout, a window and a lobby ----

// The fuzz target's input: a mode byte, then each message as a u16 length and its bytes.
Bytes ClientMessages(uint8_t mode, const std::vector<std::function<void(sizebuf_t *)>> &writers) {
    Bytes out{mode};
    // One buffer serves all messages. SZ_Init starts each writer at its beginning again, so the
    // bytes have to be copied to the output before the next writer runs.
    std::vector<uint8_t> buf(65536);
    for (const auto &write : writers) {
        sizebuf_t sb;
        SZ_Init(&sb, buf.data(), static_cast<uint32_t>(buf.size()));
        write(&sb);
        // The length goes low byte first: a message of 300 bytes, 0x012C, is written as 2C 01. Two
        // bytes hold at most 65535, so a writer has to stay below the full size of the buffer.
        out.push_back(static_cast<uint8_t>(sb.cursize));
        out.push_back(static_cast<uint8_t>(sb.cursize >> 8));
        out.insert(out.end(), buf.begin(), buf.begin() + sb.cursize);
    }
    return out;
}

// Every svc_music sub-message once, on an active connection so the report commands are built.
Bytes ClientMusic() {
    // The field writer is captured by value, because the returned function is called later, from
    // ClientMessages, when the argument given here is gone.
    const auto music = [](int sub, const std::function<void(sizebuf_t *)> &fields) {
        return [sub, fields](sizebuf_t *sb) {
            MSG_WriteByte(sb, svc_music);
            MSG_WriteByte(sb, sub);
            fields(sb);
        };
    };
    const auto none = [](sizebuf_t *) {};
    const auto number = [](int32_t v) { return [v](sizebuf_t *sb) { MSG_WriteLong(sb, v); }; };
    // The payload shapes vary on purpose with the number: 2, 5 and 7 have no fields, 4 has one
    // byte, 8 to 12 have one 32-bit value, and 1, 3 and 6 end in a string. The name lists use both
    // "; " and "," as separators.
    return ClientMessages(2, {
        music(1, [](sizebuf_t *sb) { MSG_WriteByte(sb, 0); MSG_WriteLong(sb, 0); MSG_WriteLong(sb, 5); MSG_WriteString(sb, "m.wav; n.mp3"); }),
        music(3, [](sizebuf_t *sb) {
            MSG_WriteByte(sb, 1);
            for (int32_t v : {1, 500, 200, 3, 12}) MSG_WriteLong(sb, v);
            MSG_WriteString(sb, "t1.wav,t2.flac");
        }),
        music(6, [](sizebuf_t *sb) { for (int32_t v : {0, 0, 40}) MSG_WriteLong(sb, v); MSG_WriteString(sb, "th.wav"); }),
        music(4, [](sizebuf_t *sb) { MSG_WriteByte(sb, 1); }), music(5, none), music(7, none), music(2, none),
        music(8, number(200)), music(9, number(1500)), music(10, number(-3)), music(11, number(20)),
        music(12, number(1)),
    });
}

// The map's configstrings, then a loading screen (a deflated layer 12) in two chunks.
Bytes ClientLoading() {
    // Only the pointer to the text is captured, so the text must outlive the call to
    // ClientMessages. String literals do.
    const auto cs = [](int index, const char *text) {
        return [index, text](sizebuf_t *sb) {
            MSG_WriteByte(sb, svc_configstring);
            MSG_WriteShort(sb, index);
            MSG_WriteString(sb, text);
        };
    };
    // The layout is first written to a buffer of its own, since it has to be compressed as a whole
    // before it can be cut into chunks.
    uint8_t layout_bytes[512];
    sizebuf_t layout;
    SZ_Init(&layout, layout_bytes, sizeof(layout_bytes));
    uiFrame_t frame{};
    frame.number = 4;
    MSG_WriteByte(&layout, 12);
    MSG_WriteDeltaUIFrame(&layout, nullptr, &frame, 1);
    // The byte after the frame is 2 here and two more bytes follow it, where ClientInterface
    // writes 0 and nothing. The zero long and zero short after that end the list of frames.
    MSG_WriteByte(&layout, 2);
    MSG_WriteShort(&layout, 0x0101);
    MSG_WriteLong(&layout, 0);
    MSG_WriteShort(&layout, 0);
    // compressBound gives the largest size the packed data can take. The shared pointer lets both
    // chunk writers use the same bytes without a copy each.
    auto deflated = std::make_shared<Bytes>(compressBound(layout.cursize));
    // This is the capacity on the way into compress and the packed length on the way out. The
    // resize has to come before the chunks are written, because each states the vector's size as
    // the total.
    uLongf size = deflated->size();
    compress(deflated->data(), &size, layout_bytes, layout.cursize);
    deflated->resize(size);
    const auto chunk = [deflated](uint32_t offset, uint32_t length) {
        return [deflated, offset, length](sizebuf_t *sb) {
            MSG_WriteByte(sb, svc_loading_screen);
            MSG_WriteLong(sb, static_cast<int32_t>(deflated->size()));
            MSG_WriteLong(sb, static_cast<int32_t>(offset));
            MSG_WriteLong(sb, static_cast<int32_t>(length));
            SZ_Write(sb, deflated->data() + offset, length);
        };
    };
    // Halving rounds down and the second chunk takes the remainder, so an odd size loses nothing:
    // 61 bytes would go as 30 and 31.
    const uint32_t half = static_cast<uint32_t>(deflated->size() / 2);
    // Index 7 is sent once more at the end with the same text, so the parser also meets a repeated
    // map name after a complete loading screen.
    return ClientMessages(1, {
        cs(7, "Maps\\Demo\\(2)Two Rivers.vrx"), cs(12, "scene"), cs(33, "Units\\Footman.mdx"),
        cs(1569, "UI\\Icon.blp"), cs(3617, "Fonts\\Main,20"), cs(3618, "Fonts\\Main"),
        chunk(0, half), chunk(half, static_cast<uint32_t>(deflated->size()) - half),
        cs(7, "Maps\\Demo\\(2)Two Rivers.vrx"),
    });
}

// Times advance by 100 for each frame number. delta names the earlier frame this one builds on,
// and -1 says that there is none. The sections must follow in this order, because the flags word
// announces what comes before the player state.
void WriteFrame(sizebuf_t *sb, int32_t frame, int32_t delta) {
    MSG_WriteByte(sb, svc_frame);
    MSG_WriteLong(sb, frame);
    MSG_WriteLong(sb, frame * 100);
    MSG_WriteLong(sb, delta);
    MSG_WriteShort(sb, 0x8000 | 1);  // one weather record and the entity values
    // The record count of 1 in the flags word must match these 28 bytes. A larger count would make
    // a reader take the entity values for weather.
    SZ_Write(sb, std::string(28, 'w').data(), 28);
    // One value follows: a count of 1, then entity 7 with 99. It is the same entity that the
    // packet below describes.
    MSG_WriteShort(sb, 1);
    MSG_WriteShort(sb, 7);
    MSG_WriteLong(sb, 99);
    // The state is written as a difference from an untouched one, so the name and the one changed
    // stat are what differs.
    player_state_t none, ps;
    player_state_t::SetText(ps.name, "bob");
    ps.stats[22] = 5;
    MSG_WriteByte(sb, svc_playerinfo);
    MSG_WriteDeltaPlayerState(sb, &none, &ps);
    MSG_WriteByte(sb, svc_packetentities);
    // With no base to compare against, the entity is written from nothing. The zero long and zero
    // short after it close the entity list.
    entity_state_t e{};
    e.number = 7;
    e.model = 3;
    e.sound = 2;
    e.event = 1;
    MSG_WriteDeltaEntity(sb, nullptr, &e, true);
    MSG_WriteLong(sb, 0);
    MSG_WriteShort(sb, 0);
}

// The first message sets up a sound name and a baseline for entity 9, which none of the frames
// mention. Frame 1 has no base, 2 builds on 1, and 4 builds on 2, so number 3 is missing and the
// parser has to accept a gap. The parser and view targets share these bytes.
Bytes ClientFrames() {
    return ClientMessages(0, {
        [](sizebuf_t *sb) {
            MSG_WriteByte(sb, svc_configstring);
            MSG_WriteShort(sb, 546);
            MSG_WriteString(sb, "Sound\\Click.wav");
            MSG_WriteByte(sb, svc_spawnbaseline);
            entity_state_t b{};
            b.number = 9;
            b.model = 4;
            MSG_WriteDeltaEntity(sb, nullptr, &b, true);
        },
        [](sizebuf_t *sb) { WriteFrame(sb, 1, -1); },
        [](sizebuf_t *sb) { WriteFrame(sb, 2, 1); },
        [](sizebuf_t *sb) { WriteFrame(sb, 4, 2); },
    });
}

// All these commands share one message, with no lengths between them. A parser has to consume
// exactly the fields of each, or it would read the next command byte from the wrong place.
Bytes ClientInterface() {
    return ClientMessages(3, {[](sizebuf_t *sb) {
        uiFrame_t frame{};
        frame.number = 1;
        frame.size[0] = 0.5f;
        MSG_WriteByte(sb, svc_layout);
        MSG_WriteByte(sb, 3);
        MSG_WriteDeltaUIFrame(sb, nullptr, &frame, 1);
        MSG_WriteByte(sb, 0);
        MSG_WriteLong(sb, 0);
        MSG_WriteShort(sb, 0);
        // The click handler is set after the layout has been written, so only the window's copy of
        // the frame carries it.
        frame.onclick = UI_WindowSlot(1);
        MSG_WriteByte(sb, svc_window);
        MSG_WriteByte(sb, 0);
        MSG_WriteLong(sb, 5);
        MSG_WriteLong(sb, 1);
        MSG_WriteLong(sb, 0);
        MSG_WriteDeltaUIWindowFrame(sb, nullptr, &frame, 1);
        MSG_WriteByte(sb, 0);
        MSG_WriteLong(sb, 0);
        MSG_WriteShort(sb, 0);
        // The 4 is the size of the text block that follows. The block contains zero bytes, so it
        // is written with an explicit length; a string write would stop at the first one. The text
        // "go" starts at offset 1.
        MSG_WriteLong(sb, 4);
        SZ_Write(sb, "\0go\0", 4);
        MSG_WriteByte(sb, svc_set_selection);
        MSG_WriteByte(sb, 1);
        MSG_WriteLong(sb, 7);
        MSG_WriteByte(sb, svc_ui_entity_stats);
        MSG_WriteByte(sb, 1);
        MSG_WriteByte(sb, 1);
        MSG_WriteShort(sb, 7);
        MSG_WriteByte(sb, 200);
        MSG_WriteByte(sb, 10);
        MSG_WriteByte(sb, 1);
        MSG_WriteByte(sb, svc_lobby_setup);
        MSG_WriteString(sb, "Maps\\(2)Two Rivers.vrx");
        MSG_WriteString(sb, "Den");
        MSG_WriteByte(sb, 2);
        MSG_WriteByte(sb, 1);
        MSG_WriteByte(sb, 0);
        MSG_WriteLong(sb, 3);
        for (int v : {1, 1, 0, 0, 1, 2, 0, 3, 0, 100})
            MSG_WriteByte(sb, v);
        MSG_WriteString(sb, "Ann");
        MSG_WriteByte(sb, svc_mirror);
        MSG_WriteString(sb, "precache");
    }});
}

// ---- a hub connection's first requests: hello, device id, login ----

Bytes HubSignIn() {
    // The requests are encoded one after another into the same string, which gives the continuous
    // byte stream a connection would deliver. Sequence numbers run from 1 to 5 in the order of the
    // list.
    std::string bytes;
    const uint8_t ops[] = {HUB_HELLO, HUB_DEVICE_ID, HUB_LOGIN, HUB_CREATE_USER, HUB_QUEUES};
    uint32_t seq = 1;
    for (uint8_t op : ops) {
        hub_msg_t m;
        m.type = HUB_REQUEST;
        m.op = op;
        m.seq = seq++;
        m.num[0] = 1;
        // Hello needs its own text with fields divided by colons. The other requests share one
        // text and one number, whether or not their operation has a use for them.
        m.text[0] = op == HUB_HELLO ? "pid:1:1.0" : "Player";
        Hub_Encode(m, &bytes);
    }
    Bytes out{0};  // the leading byte picks the stream form
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// ---- a signed-in connection's lobby requests: create, update, search, details, join, leave ----

Bytes HubLobbies() {
    std::string bytes;
    uint32_t seq = 1;
    // The counter is captured by reference, so a number is taken when a request is made and not
    // when it is encoded. Each request is encoded before the next is made, which keeps the stream
    // in order: hello is 1, the lobby's creation 5, the search 7 and the last request 11.
    auto request = [&](uint8_t op) {
        hub_msg_t m;
        m.type = HUB_REQUEST;
        m.op = op;
        m.seq = seq++;
        return m;
    };
    hub_msg_t hello = request(HUB_HELLO);
    hello.text[0] = "pid:1:1.0";
    Hub_Encode(hello, &bytes);
    Hub_Encode(request(HUB_DEVICE_ID), &bytes);
    Hub_Encode(request(HUB_LOGIN), &bytes);
    hub_msg_t create_user = request(HUB_CREATE_USER);
    create_user.num[0] = 1;
    Hub_Encode(create_user, &bytes);
    hub_msg_t create = request(HUB_CREATE_LOBBY);
    create.num[0] = 4;
    create.num[1] = 2;
    create.text[0] = "vorthane-36-0";
    Hub_Encode(create, &bytes);
    hub_lobby_t change;
    // The requests are written ahead of any reply, so the lobby's id has to be fixed in advance.
    // The details, join, leave and destroy requests below name the same id.
    change.id = "lobby-000001";
    change.permission = 0;
    change.max_members = 4;
    // Each attribute has room for a number and a text, and its type says which one counts: 2 goes
    // with the text here and 1 with the number.
    change.attributes = {{"name", 2, 0, "Test"}, {"crc", 1, 1234, ""}};
    hub_msg_t update = request(HUB_UPDATE_LOBBY);
    Hub_EncodeLobbies({change}, &update.data);
    Hub_Encode(update, &bytes);
    hub_msg_t search = request(HUB_SEARCH);
    // The search uses the same text as the lobby's creation, so that there is something for it to
    // match.
    search.text[0] = "vorthane-36-0";
    search.num[0] = 1;
    search.num[1] = 64;
    Hub_Encode(search, &bytes);
    for (uint8_t op : {HUB_LOBBY_DETAILS, HUB_JOIN_LOBBY, HUB_LEAVE_LOBBY, HUB_DESTROY_LOBBY}) {
        hub_msg_t m = request(op);
        m.text[0] = "lobby-000001";
        Hub_Encode(m, &bytes);
    }
    Bytes out{0};
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// A lobby's attributes as the row builder's fuzz target reads them: flags, member limit and
// count, then records of a key pick, a type byte and the value.
Bytes LobbyRows() {
    Bytes out = {0x01, 8, 1};
    // The length is a single byte, so a text can have at most 255 characters. The type byte 0
    // before it tells the reader to expect a length and not a number.
    auto text = [&out](uint8_t key, const std::string &t) {
        out.insert(out.end(), {key, 0, static_cast<uint8_t>(t.size())});
        out.insert(out.end(), t.begin(), t.end());
    };
    // Type 1 is followed by eight bytes, highest first and without a length: 0x1234abcd becomes 00
    // 00 00 00 12 34 ab cd.
    auto number = [&out](uint8_t key, uint64_t v) {
        out.insert(out.end(), {key, 1});
        for (int i = 7; i >= 0; --i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    text(0, "Test");
    text(1, "Maps\\Test\\t.vrx");
    number(2, 0x1234abcd);
    number(3, 2);
    number(4, 4);
    text(5, "two");
    text(6, "Ann");
    number(7, 1700000000);
    return out;
}

// A scene for the view: fog, colour and a name list, a build cursor with its grid and ground image,
// and a frame whose entity has a second model, a name, a label, a splat and a shadow.
Bytes ClientViewScene() {
    const auto cs = [](int index, const char *text) {
        return [index, text](sizebuf_t *sb) {
            MSG_WriteByte(sb, svc_configstring);
            MSG_WriteShort(sb, index);
            MSG_WriteString(sb, text);
        };
    };
    return ClientMessages(1, {
        cs(13, "1 100 2000 0 0.5 0.5 0.6"), cs(14, "1 0.9 0.8 1"), cs(4156, "Footman"),
        [](sizebuf_t *sb) {
            // The cursor is an entity written without a base, with a footprint of unequal sides so
            // that width and height can be told apart.
            entity_state_t cursor{};
            cursor.model = 2;
            cursor.pathing_width = 3;
            cursor.pathing_height = 2;
            cursor.pathing_preview = 0x0F010007;
            MSG_WriteByte(sb, svc_cursor);
            MSG_WriteDeltaEntity(sb, nullptr, &cursor, true);
            MSG_WriteByte(sb, svc_cursor_splat);
            MSG_WriteShort(sb, 3);
            MSG_WriteFloat(sb, 96);
        },
        [](sizebuf_t *sb) {
            MSG_WriteByte(sb, svc_frame);
            MSG_WriteLong(sb, 1);
            MSG_WriteLong(sb, 100);
            MSG_WriteLong(sb, -1);
            // A zero flags word means no weather and no entity values, so the entity packet
            // follows at once. WriteFrame shows the longer form.
            MSG_WriteShort(sb, 0);
            MSG_WriteByte(sb, svc_packetentities);
            entity_state_t e{};
            e.number = 7;
            e.model = 3;
            e.model2 = 4;
            e.effect = 5;
            e.name = 1;
            e.hover_value = 2;
            e.flags = 0x200000 | 0x180000 | 0x400;
            e.renderfx = 0x80;
            e.radius = 30;
            e.collision = 40;
            e.origin[0] = 310;
            e.origin[1] = 205;
            // Two numbers share this field, 64 in the upper 16 bits and 6 in the lower, which
            // makes 0x00400006.
            e.splat = (64 << 16) | 6;
            e.shadow = 7;
            // The four bytes all differ, so reading them in the wrong order would give another
            // rectangle.
            e.shadow_rect = 0x10203040;
            MSG_WriteDeltaEntity(sb, nullptr, &e, true);
            MSG_WriteLong(sb, 0);
            MSG_WriteShort(sb, 0);
        },
    });
}

// Every temp-entity type once (the keyed tag with each op), then a bad type and a kind after it.
Bytes ClientTempEntities() {
    const auto tent = [](int type, const std::function<void(sizebuf_t *)> &fields) {
        return [type, fields](sizebuf_t *sb) {
            MSG_WriteByte(sb, svc_temp_entity);
            MSG_WriteByte(sb, type);
            fields(sb);
        };
    };
    const auto pos = [](sizebuf_t *sb) {
        const float v[3] = {64, -32, 0};
        MSG_WritePos(sb, v);
    };
    // These fields are shared by type 5 and by the keyed type 10, so a change to their order here
    // reaches both.
    const auto tag = [](sizebuf_t *sb) {
        MSG_WriteString(sb, "+5 gold");
        // The colour is above the largest signed 32-bit value, so it is cast to keep its bits when
        // passed as a signed long.
        MSG_WriteLong(sb, static_cast<int32_t>(0xFF00D7FF));
        MSG_WriteShort(sb, 1);
        MSG_WriteLong(sb, 2000);
        MSG_WriteLong(sb, 1500);
        MSG_WriteFloat(sb, 0);
        MSG_WriteFloat(sb, 0.05f);
    };
    // Only op 1 has a body; the others end after the op byte. The key is 77 each time and op 1 is
    // sent first, so ops 0 and 2 arrive for a tag that has already been described.
    const auto keyed = [pos, tag](int op) {
        return [pos, tag, op](sizebuf_t *sb) {
            MSG_WriteShort(sb, 3);
            MSG_WriteLong(sb, 77);
            MSG_WriteByte(sb, op);
            if (op != 1)
                return;
            MSG_WriteLong(sb, -1);
            pos(sb);
            MSG_WriteLong(sb, 5);
            MSG_WriteFloat(sb, 120);
            tag(sb);
            MSG_WriteByte(sb, 1);
        };
    };
    // Each entity is a message of its own. Whatever a parser leaves unread in one, for instance
    // after a bad type, can't shift the start of the next.
    return ClientMessages(2, {
        tent(2, pos), tent(4, pos),
        tent(3, [pos](sizebuf_t *sb) { pos(sb); MSG_WriteShort(sb, 4); MSG_WriteShort(sb, 900); MSG_WriteShort(sb, 800); MSG_WriteByte(sb, 32); }),
        tent(5, [pos, tag](sizebuf_t *sb) { pos(sb); tag(sb); }),
        tent(6, [](sizebuf_t *sb) { MSG_WriteLong(sb, 5); MSG_WriteLong(sb, static_cast<int32_t>(0xFF0000FF)); }),
        tent(7, [](sizebuf_t *sb) {
            MSG_WriteLong(sb, 1); MSG_WriteByte(sb, 2);
            for (int i = 0; i < 8; ++i) MSG_WriteFloat(sb, 1.5f * i);
            for (int32_t v : {3, -4, 5}) MSG_WriteLong(sb, v);
            MSG_WriteByte(sb, 6);
        }),
        tent(8, [](sizebuf_t *sb) { MSG_WriteLong(sb, 9); MSG_WriteLong(sb, 10); }),
        tent(9, [](sizebuf_t *sb) { MSG_WriteByte(sb, svc_nop); }),
        tent(10, keyed(1)), tent(10, keyed(0)), tent(10, keyed(2)),
        tent(11, [](sizebuf_t *sb) { MSG_WriteByte(sb, 27); }),
    });
}

// Minimap pings: remembered ones, a bar, bad lengths, one past the longest, and a cut payload.
Bytes ClientPings() {
    // After the command byte a full ping has 17 bytes: three floats, a 32-bit colour and one byte
    // of flags.
    const auto ping = [](float x, float y, float duration, uint8_t flags) {
        return [=](sizebuf_t *sb) {
            MSG_WriteByte(sb, svc_minimap_ping);
            MSG_WriteFloat(sb, x);
            MSG_WriteFloat(sb, y);
            MSG_WriteFloat(sb, duration);
            MSG_WriteLong(sb, static_cast<int32_t>(0xff00ff00u));
            MSG_WriteByte(sb, flags);
        };
    };
    std::vector<std::function<void(sizebuf_t *)>> writers;
    // Eighteen pings with different places and durations from 0.5 to 17.5 put pressure on the list
    // of remembered ones. The flags alternate between 3 and 1.
    for (int i = 0; i < 18; ++i)
        writers.push_back(ping(100.0f * i, 50.0f * i, 0.5f + i, i % 2 ? 1 : 3));
    // Counted in milliseconds this is 0.4, so it is above zero as a float but less than one whole
    // unit.
    writers.push_back(ping(1, 2, 0.0004f, 0));
    writers.push_back(ping(1, 2, 0, 1));
    // In milliseconds this is 4294968000, just past 4294967295, the largest value of an unsigned
    // 32-bit number.
    writers.push_back(ping(1, 2, 4294968.0f, 1));
    // Sixteen bytes are one short of a full ping, so the message ends before the flags.
    writers.push_back([](sizebuf_t *sb) {
        MSG_WriteByte(sb, svc_minimap_ping);
        for (int i = 0; i < 16; ++i)
            MSG_WriteByte(sb, i);
    });
    return ClientMessages(2, writers);
}

// Fog updates in both encodings (a new size, a cleared band, a run split across the layers) and
// terrain-mask chunks in a frame's game datagram.
Bytes ClientFog() {
    const auto fog = [](sizebuf_t *sb, int flags, int width, int height, int first, int rows,
                        std::initializer_list<int> payload) {
        MSG_WriteByte(sb, svc_fog);
        MSG_WriteByte(sb, flags);
        // The payload's length is taken from the list itself, so the two always agree. The cast is
        // needed because a braced list must have a single element type.
        for (int v : {width, height, first, rows, static_cast<int>(payload.size())})
            MSG_WriteShort(sb, v);
        for (int b : payload)
            MSG_WriteByte(sb, b);
    };
    const auto mask = [](sizebuf_t *sb, int first, int rows, float origin, std::initializer_list<int> payload) {
        MSG_WriteByte(sb, svc_frame);
        MSG_WriteLong(sb, 1);
        MSG_WriteLong(sb, 100);
        MSG_WriteLong(sb, -1);
        // This flag announces the mask chunk, which follows directly in place of the weather and
        // value sections of WriteFrame.
        MSG_WriteShort(sb, 0x4000);
        for (int v : {8, 8, first, rows, static_cast<int>(payload.size()), 0})
            MSG_WriteShort(sb, v);
        MSG_WriteFloat(sb, origin);
        MSG_WriteFloat(sb, 0);
        MSG_WriteFloat(sb, 32);
        for (int b : payload)
            MSG_WriteByte(sb, b);
    };
    // A leading 0 or 1 is followed by run lengths, a leading 2 by one bit per cell. In the first
    // update 20 + 30 + 0 + 14 is 64, two layers of 8 x 4 cells; the run of 30 fills the last 12
    // cells of one layer and the first 18 of the next. In the second, two bytes cover 8 x 2 cells.
    // Capturing by reference works because the writers run before this call returns.
    return ClientMessages(0, {
        [&](sizebuf_t *sb) { fog(sb, 0x0E, 8, 4, 0, 4, {1, 20, 30, 0, 14}); },
        [&](sizebuf_t *sb) { fog(sb, 0x0B, 8, 4, 1, 2, {2, 0xA5, 0x3C}); },
        [&](sizebuf_t *sb) { fog(sb, 0x0C, 16, 2, 0, 1, {0, 16}); },
        [&](sizebuf_t *sb) { mask(sb, 2, 4, 0, {0, 5, 27}); },
        [&](sizebuf_t *sb) { mask(sb, 0, 1, 64, {2, 0x81}); },
    });
}

// A download of fuzz_cl_mapxfer: a map of `total` bytes in 1200-byte chunks from the host, each
// stating `crc`; `stated_total` 0 keeps the real size.
Bytes MapTransfer(uint32_t total, bool right_crc, uint32_t stated_total = 0) {
    Bytes map(total);
    for (uint32_t i = 0; i < total; ++i)
        map[i] = static_cast<uint8_t>(i * 13 + 1);
    // A wrong checksum is the right one with its lowest bit flipped, so it is sure to differ.
    const uint32_t crc = static_cast<uint32_t>(crc32(0, map.data(), total)) ^ (right_crc ? 0u : 1u);
    Bytes out;
    // 3000 bytes go out as chunks of 1200, 1200 and 600 at offsets 0, 1200 and 2400. The test for
    // offset 0 lets an empty map through once, so that it still sends one chunk without data.
    for (uint32_t at = 0; at < total || at == 0; at += 1200) {
        const uint32_t length = std::min<uint32_t>(1200, total - at);
        // The 14 bytes are three 32-bit words and the 16-bit chunk length. A full chunk therefore
        // states 1214, 0x04BE, written low byte first as BE 04.
        const uint32_t size = 14 + length;
        out.insert(out.end(), {3, static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8)});
        for (uint32_t w : {stated_total ? stated_total : total, crc, at})
            mpqtest::Put32(out, w);
        out.insert(out.end(), {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)});
        out.insert(out.end(), map.begin() + at, map.begin() + at + length);
        if (total == 0)
            break;
    }
    return out;
}

// A small AVI: three raw 24-bit pictures of 8 x 6, each followed by 0.1 s of 16-bit stereo sound.
Bytes MovieAvi() {
    using wav_writer::Chunk;
    using wav_writer::Put16;
    using wav_writer::Put32;
    // Pictures run at ten a second, so each needs 22050 / 10 = 2205 sample frames of sound. A
    // change to the rate has to change per_frame with it.
    const uint32_t w = 8, h = 6, frames = 3, rate = 22050, per_frame = 2205;
    // Bitmap rows are padded to a multiple of 4 bytes. Eight pixels take 24 and need none, so a
    // picture is 24 * 6 = 144 bytes; a width of 7 would take 21 and be padded to 24.
    const uint32_t picture = ((w * 3 + 3) & ~3u) * h;
    const auto List = [](const char *type, const std::vector<Bytes> &parts) {
        Bytes d(type, type + 4);
        for (const Bytes &p : parts)
            d.insert(d.end(), p.begin(), p.end());
        return Chunk("LIST", d);
    };
    // Units per second are per_second / scale. Pictures use 10 / 1. Sound uses 88200 / 4, which is
    // 22050 sample frames a second, with a length of 2205 * 3 = 6615 of them.
    const auto Strh = [&](const char *type, uint32_t scale, uint32_t per_second, uint32_t length, uint32_t buffer,
                          uint32_t sample_size) {
        Bytes d(type, type + 4);
        for (uint32_t v : {0u, 0u, 0u, 0u, scale, per_second, 0u, length, buffer, 0xFFFFFFFFu, sample_size})
            Put32(d, v);
        for (uint32_t v : {0u, 0u, w, h})
            Put16(d, v);
        return Chunk("strh", d);
    };
    Bytes avih;
    // The first value is the time per picture in microseconds, 100000 for 0.1 s. The second is the
    // data rate, 144 * 10 + 22050 * 4 = 89640 bytes a second. The count of 2 must match the number
    // of stream lists in the header.
    for (uint32_t v : {100000u, picture * 10 + rate * 4, 0u, 0u, frames, 0u, 2u, picture, w, h, 0u, 0u, 0u, 0u})
        Put32(avih, v);
    Bytes bih;
    // The first field is the size of this header. A positive height means that the rows are stored
    // from the bottom up.
    for (uint32_t v : {40u, w, h})
        Put32(bih, v);
    Put16(bih, 1);
    Put16(bih, 24);
    for (uint32_t v : {0u, picture, 0u, 0u, 0u, 0u})
        Put32(bih, v);
    Bytes wfx;
    // Format 1 is plain PCM. Two channels of 16 bits make a 4-byte block, and the byte rate is
    // that block times the sample rate.
    Put16(wfx, 1);
    Put16(wfx, 2);
    Put32(wfx, rate);
    Put32(wfx, rate * 4);
    Put16(wfx, 4);
    Put16(wfx, 16);
    std::vector<Bytes> movi;
    for (uint32_t f = 0; f < frames; ++f) {
        Bytes pixels(picture);
        for (uint32_t i = 0; i < picture; ++i)
            pixels[i] = uint8_t(i * 7 + f * 40);
        // The digits in a chunk's name are the stream's index, so 00 is the picture stream and 01
        // the sound, in the order of the two stream lists below.
        movi.push_back(Chunk("00db", pixels));
        Bytes sound;
        // The loop adds one 16-bit value at a time, so two channels need 4410 passes, or 8820
        // bytes. The value goes through int16_t first because converting a negative double
        // straight to an unsigned type is undefined.
        for (uint32_t i = 0; i < per_frame * 2; ++i)
            Put16(sound, uint16_t(int16_t(8000 * std::sin(i * 0.06))));
        movi.push_back(Chunk("01wb", sound));
    }
    const Bytes hdrl = List("hdrl", {Chunk("avih", avih), List("strl", {Strh("vids", 1, 10, frames, picture, 0), Chunk("strf", bih)}),
                                     List("strl", {Strh("auds", 4, rate * 4, per_frame * frames, per_frame * 4, 4),
                                                   Chunk("strf", wfx)})});
    // The form type comes first and the header list must precede the picture data. No index is
    // added, so a player has to walk the chunks in order.
    Bytes body = {'A', 'V', 'I', ' '};
    body.insert(body.end(), hdrl.begin(), hdrl.end());
    const Bytes list = List("movi", movi);
    body.insert(body.end(), list.begin(), list.end());
    return Chunk("RIFF", body);
}

// The target is the folder and the name is the file in it, so a pair must be unique or the later
// seed would overwrite the earlier. Builders are stored as functions and run from main one at a
// time, not while the table is set up.
struct Seed {
    const char *target, *name;
    std::function<Bytes()> build;
};

// Builders without arguments are listed by name, and the others are wrapped to fix their
// arguments. The size claims of 0xFFFFFFF0 are 16 bytes short of 4 GiB, far more than the few
// bytes behind them. The zero-filled members are 3 MiB when unpacked.
const Seed kSeeds[] = {
    {"fuzz_cl_mapxfer", "whole", [] { return MapTransfer(3000, true); }},
    {"fuzz_cl_mapxfer", "damaged", [] { return MapTransfer(2500, false); }},
    {"fuzz_cl_mapxfer", "cannot-send", [] { return MapTransfer(0, true); }},
    {"fuzz_cl_mapxfer", "too-large", [] { return MapTransfer(1200, true, 0x80000000u); }},
    {"fuzz_mpq_archive", "small.mpq", SmallArchive},
    {"fuzz_mpq_archive", "dcl.mpq", [] { return DclArchive(true, 4); }},
    {"fuzz_mpq_archive", "dcl-plain.mpq", [] { return DclArchive(false, 5); }},
    {"fuzz_mpq_archive", "adpcm-mono.mpq", [] { return AdpcmArchive(1, false); }},
    {"fuzz_mpq_archive", "adpcm-stereo.mpq", [] { return AdpcmArchive(2, false); }},
    {"fuzz_mpq_archive", "huffman-mono.mpq", [] { return AdpcmArchive(1, true); }},
    {"fuzz_mpq_archive", "huffman-stereo.mpq", [] { return AdpcmArchive(2, true); }},
    // Claims the bytes cannot back, and members that inflate far past their archive.
    {"fuzz_mpq_archive", "listfile-claim.mpq", [] { return mpqtest::ListfileClaimArchive(); }},
    {"fuzz_mpq_archive", "zero-bomb.mpq", [] { return mpqtest::ZeroBombArchive("a", 3u << 20, 11); }},
    {"fuzz_mpq_archive", "nested-claim.mpq",
     [] { return mpqtest::RawArchive({{"maps\\a.vrx", mpqtest::Text("MPQ\x1a"), 0xFFFFFFF0, MPQ_FILE_EXISTS}}); }},
    {"fuzz_mpq_archive", "unit-claim.mpq",
     [] {
         // Four bytes of data are declared as an encrypted member in one piece, with no sector
         // table to contradict the claimed size.
         return mpqtest::RawArchive(
             {{"a", mpqtest::Text("unit"), 0xFFFFFFF0, MPQ_FILE_EXISTS | MPQ_FILE_ENCRYPTED | MPQ_FILE_SINGLE_UNIT}});
     }},
    {"fuzz_mpq_archive", "packed-unit-claim.mpq",
     [] {
         // The two bytes are a zlib header with no deflate data after it, so decompression starts
         // and then runs out of input.
         return mpqtest::RawArchive(
             {{"a", mpqtest::Text("\x78\x9c"), 0xFFFFFFF0, MPQ_FILE_EXISTS | MPQ_FILE_COMPRESSED | MPQ_FILE_SINGLE_UNIT}});
     }},
    {"fuzz_mpq_archive", "sector-claim.mpq",
     [] {
         // The body has one sector of a single byte, which stands where the codec mask is expected
         // and leaves nothing to unpack.
         return mpqtest::RawArchive({{"a", mpqtest::SectorBody({mpqtest::Text("x")}), 0xFFFFFFF0,
                                      MPQ_FILE_EXISTS | MPQ_FILE_COMPRESSED}});
     }},
    {"fuzz_cm_map", "bomb-member.vrm", [] { return mpqtest::ZeroBombArchive("vornmap.vre", 3u << 20, 11); }},
    {"fuzz_cm_map", "small-v11.vrm", [] { return SmallMap(11); }},
    {"fuzz_cm_map", "small-v12.vrm", [] { return SmallMap(12); }},
    {"fuzz_cm_map", "info-strings.vrm", InfoStringsMap},
    {"fuzz_cm_map", "placements.vrm", PlacementsMap},
    {"fuzz_pe_version", "key.bin", VersionBlock},
    {"fuzz_snd_load", "pcm16.wav", [] { return SoundWave({1, 2, 22050, 16}, {wav_writer::Cue(40)}, 400); }},
    {"fuzz_snd_load", "pcm8.wav", [] { return SoundWave({1, 1, 11025, 8}, {}, 301); }},
    {"fuzz_snd_load", "pcm24.wav", [] { return SoundWave({1, 2, 48000, 24}, {}, 600); }},
    {"fuzz_snd_load", "float.wav", [] { return SoundWave({3, 1, 44100, 32}, {}, 256); }},
    {"fuzz_snd_load", "extensible.wav", [] { return SoundWave({0xFFFE, 2, 44100, 16, 0, true, 1}, {}, 256); }},
    {"fuzz_snd_load", "adpcm.wav",
     [] { return SoundWave({0x11, 2, 22050, 4, 64}, {wav_writer::Fact(150)}, 64 * 3 + 20); }},
    {"fuzz_snd_load", "mpeg.wav", [] { return wav_writer::Riff({wav_writer::Fmt({0x55, 1, 44100, 0, 1}),
                                                                 wav_writer::Chunk("data", wav_writer::SilentMpegFrames(3))}); }},
    {"fuzz_snd_load", "frames.mp3", [] { return wav_writer::SilentMpegFrames(4); }},
    {"fuzz_cl_movie", "raw.avi", MovieAvi},
    {"fuzz_netchan", "seed", ChannelDatagrams},
    {"fuzz_cl_parse", "frames", ClientFrames},
    {"fuzz_cl_parse", "interface", ClientInterface},
    {"fuzz_cl_parse", "music", ClientMusic},
    {"fuzz_cl_parse", "loading", ClientLoading},
    {"fuzz_online_hub_msg", "sign-in", HubSignIn},
    {"fuzz_online_hub_msg", "lobbies", HubLobbies},
    {"fuzz_online_hub_msg", "lobby-control", [] { return Text("\x01" "lobby max=4 s:name=A i:crc=5 s:map=Maps\\x.vrx\n"
                                                                    "member lobby-000001 7 0\nmember lobby-000001 7 5\n"); }},
    {"fuzz_online_rows", "attributes", LobbyRows},
    {"fuzz_online_peer", "packet", [] {
         // The leading 0 selects a different input form from the 2 of the fragment seed below.
         Bytes out{0};
         for (int i = 0; i < 3000; ++i)
             out.push_back(static_cast<uint8_t>(i * 7));
         return out;
     }},
    {"fuzz_online_peer", "fragments", [] {
         // Raw fragments of a 1200-byte packet (id 1): 1170 bytes at offset 0, then 54 bytes (42 of data) at 1158.
         Bytes out{2};
         auto fragment = [&out](uint32_t offset, uint32_t n) {
             // The length counts the 12 bytes of header words as well as the data. It is written
             // high byte first, so 1170, 0x0492, is 04 92, while the three words after it go low
             // byte first.
             const uint32_t length = 12 + n;
             out.insert(out.end(), {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
             for (uint32_t v : {1u, 1200u, offset})
                 for (int i = 0; i < 4; ++i)
                     out.push_back(static_cast<uint8_t>(v >> (8 * i)));
             out.insert(out.end(), n, 0x5a);
         };
         fragment(0, 1158);
         fragment(1158, 42);
         return out;
     }},
    {"fuzz_online_hub_msg", "control", [] { return Text("\x01" "fail login 7\ndelay login 5\nexpire_auth 1\nlogin_status 1 0\n"); }},
    {"fuzz_cl_parse", "fog", ClientFog},
    {"fuzz_cl_parse", "temp-entities", ClientTempEntities},
    {"fuzz_cl_view", "frames", ClientFrames},
    {"fuzz_cl_view", "scene", ClientViewScene},
    {"fuzz_cl_view", "temp-entities", ClientTempEntities},
    {"fuzz_cl_parse", "pings", ClientPings},
    {"fuzz_vesk_snapshot", "thread", ThreadSnapshot},
    {"fuzz_upd_untar", "release.tar.gz", [] { return updtest::Gzip(ReleaseTar()); }},
    {"fuzz_upd_untar", "release.tar", ReleaseTar},
    {"fuzz_upd_unzip", "release.zip", ReleaseZip},
    // Hand-made records: an entity delta, a player state with a name, an input record.
    {"fuzz_msg_delta", "entity",
     [] { return Bytes{0x02, 0x00, 0x00, 0x08, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
                       0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01}; }},
    {"fuzz_msg_delta", "player",
     [] { return Bytes{0x00, 0x04, 0x00, 0x00, 0x03, 0x00, 'b', 'o', 'b',
                       0x00, 0x20, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00}; }},
    {"fuzz_msg_delta", "input",
     [] { return Bytes{0x02, 0x0f, 0xfa, 0x00, 0x01, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00,
                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}; }},
    // A bare header, and a header with a zero identity and a count of ten.
    {"fuzz_vesk_snapshot", "header", [] { return Bytes{'V', 'K', 'V', 'M', VESK_SNAPSHOT_VERSION, 0, 0, 0}; }},
    {"fuzz_vesk_snapshot", "counts",
     [] { return Bytes{'V', 'K', 'V', 'M', VESK_SNAPSHOT_VERSION, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0}; }},
};

}  // namespace

// The exit status is 2 for wrong usage, 1 if any seed failed and 0 otherwise. A failed seed
// doesn't stop the loop, so one run names all the seeds that could not be made.
int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_make_seeds <folder>\n");
        return 2;
    }
    namespace fs = std::filesystem;
    int failed = 0;
    for (const Seed &s : kSeeds) {
        const Bytes bytes = s.build();
        const fs::path dir = fs::path(argv[1]) / s.target;
        std::error_code ec;
        // The error code keeps a failure from throwing. It isn't read, because the open that
        // follows fails as well when the folder is missing.
        fs::create_directories(dir, ec);
        // An empty result opens no file and so counts as a failure, where an empty file would hide
        // a broken builder.
        FILE *f = bytes.empty() ? nullptr : fopen((dir / s.name).c_str(), "wb");
        if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
            fprintf(stderr, "fuzz_make_seeds: could not make %s/%s\n", s.target, s.name);
            failed = 1;
        }
        // The file is closed even after a short write. Buffered bytes may reach the disk only now,
        // so an error from the close, such as a full disk, also marks the run as failed.
        if (f && fclose(f) != 0)
            failed = 1;
    }
    return failed;
}
