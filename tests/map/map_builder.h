// Test-side map builder on the project's archive writer: terrain, path map, map information,
// strings and script members, and a map file or its bytes.
#pragma once

#include "tests/mpq/mpq_builder.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace maptest {

using mpqtest::Bytes;

// Builds the member files of a map byte by byte, either well formed or with counts that disagree
// with their records. The Put helpers append little-endian values to a byte vector, and one
// function per file type lays out its fields, branching on the version it is given. Map collects
// the named members and passes them to the archive writer; OpenMap opens the resulting bytes from
// memory. The order of the Put calls is the file layout, so moving or dropping one shifts whatever
// follows it.
inline void PutU8(Bytes &b, uint8_t v) { b.push_back(v); }
inline void PutU16(Bytes &b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void PutU32(Bytes &b, uint32_t v) { mpqtest::Put32(b, v); }
inline void PutF32(Bytes &b, float f) {
    uint32_t u;
    // Copies the bit pattern of the float; a cast would convert the value instead.
    memcpy(&u, &f, 4);
    PutU32(b, u);
}
// Strings are stored with a closing zero and no length, so an empty one still takes a byte.
inline void PutStr(Bytes &b, const std::string &s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}

// The defaults give flat ground. Several fields are wider than their place in the file, and
// Terrain masks off the excess without complaint.
struct Vertex {
    uint16_t height = 0x2000;
    uint16_t water = 0x2000;
    bool edge = false;
    uint8_t ground_texture = 0, flags = 0, ground_detail = 0, cliff_detail = 0;
    uint8_t cliff_level = 2, cliff_texture = 0;
};

// Terrain "vornmap.vre" of version 11 (7-byte vertices) or 12 (8-byte); any other version
// is written with 8-byte vertices. `vertex` gives the vertex at (row, column).
inline Bytes Terrain(uint32_t version, uint32_t width, uint32_t height, float originX = 0, float originY = 0,
                     std::function<Vertex(uint32_t, uint32_t)> vertex = nullptr, uint32_t groundTiles = 2,
                     uint32_t cliffTiles = 1) {
    // With the default tile counts the header takes 49 bytes, so a 9 x 9 terrain of version 11 has
    // 49 + 81 * 7 = 616 bytes.
    Bytes b = {'W', '3', 'E', '!'};
    PutU32(b, version);
    PutU8(b, 'L');
    PutU32(b, 0);
    PutU32(b, groundTiles);
    // Adding i just makes the ids differ, so a reader that mixes up tile entries is noticed.
    for (uint32_t i = 0; i < groundTiles; ++i)
        PutU32(b, 0x41646972 + i);
    PutU32(b, cliffTiles);
    for (uint32_t i = 0; i < cliffTiles; ++i)
        PutU32(b, 0x434c6472 + i);
    PutU32(b, width);
    PutU32(b, height);
    PutF32(b, originX);
    PutF32(b, originY);
    // Vertices go row by row; width and height count vertices, one more per side than the squares
    // between them.
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c) {
            const Vertex v = vertex ? vertex(r, c) : Vertex{};
            PutU16(b, v.height);
            // Water keeps 14 bits and the edge mark shares its word: 0x2000 with the edge set is
            // written as 0x6000.
            PutU16(b, uint16_t((v.water & 0x3FFF) | (v.edge ? 0x4000 : 0)));
            if (version == 11) {
                // Texture in the low four bits, flags in the high four: texture 2 with flags 1
                // gives 0x12. A texture of 20 would be cut to 4 here.
                PutU8(b, uint8_t((v.ground_texture & 0x0F) | (v.flags & 0x0F) << 4));
                PutU8(b, uint8_t((v.ground_detail & 0x1F) | (v.cliff_detail & 7) << 5));
            } else {
                // Six bits for the texture push the flags up to bit 6, which is why this form
                // needs a word: texture 20 with flags 1 gives 0x54.
                PutU16(b, uint16_t((v.ground_texture & 0x3F) | (v.flags & 0x0F) << 6));
                // The two details swap places compared with version 11: cliff in the low three
                // bits, ground in the high five.
                PutU8(b, uint8_t((v.cliff_detail & 7) | (v.ground_detail & 0x1F) << 3));
            }
            PutU8(b, uint8_t((v.cliff_level & 0x0F) | (v.cliff_texture & 0x0F) << 4));
        }
    return b;
}

// Path map "vornmap.wpm": two unused words, width, height, then the cells.
inline Bytes PathMap(uint32_t width, uint32_t height, const Bytes &cells) {
    Bytes b = {'M', 'P', '3', 'W'};
    PutU32(b, 0);
    PutU32(b, width);
    PutU32(b, height);
    // The cells are copied as given, without comparing their number to width * height, so a body
    // that is too short or too long can be built.
    b.insert(b.end(), cells.begin(), cells.end());
    return b;
}

// Map information "vornmap.vri" of format 18, 25, 28, 31, 32 or 33; `players` gives
// {number, type} pairs, `forces` the force names.
struct Info {
    uint32_t format = 25;
    std::string name = "Two Rivers";
    std::vector<std::pair<uint32_t, uint32_t>> players = {{0, 1}, {1, 2}};
    std::vector<std::string> forces = {"Force 1"};
    // When false, the file ends right after the forces.
    bool tables = true;
    // Counts written in place of the real ones (the records that follow stay as they are).
    std::optional<uint32_t> player_count, force_count, upgrade_count, unit_table_count;
};

inline Bytes InfoFile(const Info &info) {
    // The format adds fields in steps, and a later format keeps the additions of the earlier ones.
    const uint32_t f = info.format;
    Bytes b;
    PutU32(b, f);
    PutU32(b, 3);   // saves
    PutU32(b, 6059);  // editor version
    if (f >= 28)
        for (uint32_t v : {1u, 32u, 10u, 18820u})
            PutU32(b, v);
    PutStr(b, info.name);
    PutStr(b, "Author");
    PutStr(b, "Description");
    PutStr(b, "2-4");
    // Eight different values, -1024 to -1017, so reading them in the wrong order shows.
    for (int i = 0; i < 8; ++i)
        PutF32(b, -1024.0f + i);
    for (int i = 0; i < 4; ++i)
        PutU32(b, 4 + i);
    PutU32(b, 96);  // playable width
    PutU32(b, 80);  // playable height
    PutU32(b, 0x8000);
    PutU8(b, 'L');
    PutU32(b, 7);  // background
    if (f >= 25)
        PutStr(b, "loading.mdx");
    PutStr(b, "Loading text");
    PutStr(b, "Loading title");
    PutStr(b, "Loading subtitle");
    PutU32(b, 42);  // loading-screen number, or the game data set from 25 on
    if (f >= 25)
        PutStr(b, "prologue.mdx");
    PutStr(b, "Prologue text");
    PutStr(b, "Prologue title");
    PutStr(b, "Prologue subtitle");
    if (f >= 25) {
        for (uint32_t v : {1u, 100u, 3000u, 50u, 0xFF808080u, 0x52414e44u})
            PutU32(b, v);
        PutStr(b, "Forest");
        PutU8(b, 'F');
        for (uint8_t t : {1, 2, 3, 4})
            PutU8(b, t);
        // Nested steps: format 28 adds one word here, 31 makes it three, 32 five and 33 six.
        if (f >= 28)
            PutU32(b, 1);  // script language
        if (f >= 31) {
            PutU32(b, 3);  // supported modes
            PutU32(b, 2);  // game data version
        }
        if (f >= 32) {
            PutU32(b, 0x320A);
            PutU32(b, 0x320B);
        }
        if (f >= 33)
            PutU32(b, 0x330C);
    }
    // An override changes just this number. With player_count 5 and the two default players, a
    // reader runs on into the forces.
    PutU32(b, info.player_count.value_or(uint32_t(info.players.size())));
    for (auto [number, type] : info.players) {
        PutU32(b, number);
        PutU32(b, type);
        PutU32(b, 1);  // race
        PutU32(b, 0);  // fixed start
        PutStr(b, "Player " + std::to_string(number));
        // The position depends on the number: player 1 stands at (100, -50).
        PutF32(b, 100.0f * number);
        PutF32(b, -50.0f);
        PutU32(b, 0);
        PutU32(b, 0);
        if (f >= 31) {
            PutU32(b, 0xE0);
            PutU32(b, 0xE1);
        }
    }
    PutU32(b, info.force_count.value_or(uint32_t(info.forces.size())));
    for (const std::string &force : info.forces) {
        PutU32(b, 1);
        PutU32(b, 0x3);
        PutStr(b, force);
    }
    if (info.tables) {
        // One record follows whatever the override says.
        PutU32(b, info.upgrade_count.value_or(1));  // upgrade availabilities
        for (uint32_t v : {0xFFFu, 0x52686172u, 1u, 2u})
            PutU32(b, v);
        PutU32(b, 1);  // tech availabilities
        PutU32(b, 0xFFF);
        PutU32(b, 0x41487762);
        PutU32(b, info.unit_table_count.value_or(1));  // random unit tables
        PutU32(b, 0);
        PutStr(b, "Creeps");
        // Two positions mean two ids in each line, after its chance: here 100 and then the pair.
        PutU32(b, 2);  // positions
        PutU32(b, 0);
        PutU32(b, 1);
        PutU32(b, 1);  // lines
        PutU32(b, 100);
        PutU32(b, 0x6e667330);
        PutU32(b, 0x6e667331);
        // Older formats stop after the unit tables, without even a zero count for this one.
        if (f >= 25) {
            PutU32(b, 1);  // random item tables
            PutU32(b, 0);
            PutStr(b, "Drops");
            PutU32(b, 1);  // sets
            PutU32(b, 2);  // items
            PutU32(b, 60);
            PutU32(b, 0x726e6563);
            PutU32(b, 40);
            PutU32(b, 0x726e6564);
        }
    }
    return b;
}

// Placement files. A doodad record: type 0 in version 13 writes an empty slot.
struct Doodad {
    uint32_t type = 0x4c546c74;  // "tlTL"
    float x = 0, y = 0;
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> item_sets;  // {item id, chance}
};

struct TerrainDoodad {
    uint32_t type, column, row;
};

// Writes the number of sets, then for each set its size and its pairs. An empty list is a single
// zero word.
inline void PutItemSets(Bytes &b, const std::vector<std::vector<std::pair<uint32_t, uint32_t>>> &sets) {
    PutU32(b, uint32_t(sets.size()));
    for (const auto &set : sets) {
        PutU32(b, uint32_t(set.size()));
        for (auto [id, chance] : set) {
            PutU32(b, id);
            PutU32(b, chance);
        }
    }
}

inline Bytes DoodadFile(uint32_t version, uint32_t subversion, const std::vector<Doodad> &doodads,
                        const std::vector<TerrainDoodad> &terrain = {}) {
    Bytes b = {'V', 'R', 'd', 'o'};
    PutU32(b, version);
    PutU32(b, subversion);
    // Empty slots stay out of the count though they are written: two trees and one empty slot give
    // a count of 2 and three entries.
    uint32_t count = 0;
    for (const Doodad &d : doodads)
        count += !(version == 13 && d.type == 0);
    PutU32(b, count);
    uint32_t editor = 100;
    for (const Doodad &d : doodads) {
        PutU32(b, d.type);
        // An empty slot takes 4 + 32 = 36 bytes, with filler that stands out if a reader takes it
        // for data. It uses up no editor number.
        if (version == 13 && d.type == 0) {
            b.insert(b.end(), 32, 0xAA);
            continue;
        }
        // Without item sets a full record takes 42 bytes in version 7, 50 in version 8 and 74 in
        // version 13.
        PutU32(b, 1);  // variation
        for (float f : {d.x, d.y, 0.0f, 1.5f, 1.0f, 1.0f, 1.0f})
            PutF32(b, f);
        if (version == 13) {
            PutU32(b, 0x534b494e);  // skin id, dropped
            PutU32(b, 0x45585452);  // extra id
        }
        PutU8(b, 2);    // flags
        PutU8(b, 80);   // life
        // Version 7 has no place for item sets, so d.item_sets is ignored there.
        if (version != 7) {
            PutU32(b, uint32_t(-1));
            PutItemSets(b, d.item_sets);
        }
        PutU32(b, editor++);
        if (version == 13)
            b.insert(b.end(), 16, 0xBB);
    }
    // With no terrain doodads the section is left out entirely, not written with a zero count.
    if (!terrain.empty()) {
        PutU32(b, 0);
        PutU32(b, uint32_t(terrain.size()));
        for (const TerrainDoodad &t : terrain) {
            PutU32(b, t.type);
            PutU32(b, 0);
            PutU32(b, t.column);
            PutU32(b, t.row);
        }
    }
    return b;
}

struct Unit {
    uint32_t type = 0x6866666f;  // "hfoo"
    uint32_t owner = 0;
    uint32_t gold = 0;
    std::vector<std::pair<uint32_t, uint32_t>> inventory;  // {slot, item id}
    std::optional<uint32_t> inventory_count;               // written in place of the real one
    uint32_t random_kind = 3;
};

// The version and the subversion act separately: version 13 adds the skin id, a subversion above
// 10 adds the item table and three more hero words.
inline Bytes UnitFile(uint32_t version, uint32_t subversion, const std::vector<Unit> &units) {
    Bytes b = {'V', 'R', 'd', 'o'};
    PutU32(b, version);
    PutU32(b, subversion);
    PutU32(b, uint32_t(units.size()));
    uint32_t editor = 500;
    for (const Unit &u : units) {
        PutU32(b, u.type);
        PutU32(b, 0);
        for (float f : {10.0f, 20.0f, 0.0f, 3.0f, 1.0f, 1.0f, 1.0f})
            PutF32(b, f);
        if (version == 13)
            PutU32(b, 0);  // skin id
        PutU8(b, 2);
        PutU32(b, u.owner);
        PutU8(b, 0x11);
        PutU8(b, 0x22);
        PutU32(b, uint32_t(-1));  // hit points
        PutU32(b, 77);            // mana
        if (subversion > 10)
            PutU32(b, 5);  // item table
        PutItemSets(b, {});
        PutU32(b, u.gold);
        PutF32(b, 512.0f);
        PutU32(b, 3);  // hero level
        if (subversion > 10)
            for (uint32_t v : {21u, 22u, 23u})
                PutU32(b, v);
        // The pairs below follow the real inventory even when another count is written.
        PutU32(b, u.inventory_count.value_or(uint32_t(u.inventory.size())));
        for (auto [slot, id] : u.inventory) {
            PutU32(b, slot);
            PutU32(b, id);
        }
        PutU32(b, 1);  // abilities
        for (uint32_t v : {0x41487462u, 1u, 2u})
            PutU32(b, v);
        // The kind decides how much follows: one word for 0, two for 1, a count with one pair for
        // 2, and nothing for other values such as the default 3.
        PutU32(b, u.random_kind);
        if (u.random_kind == 0)
            PutU32(b, 7);
        if (u.random_kind == 1) {
            PutU32(b, 8);
            PutU32(b, 9);
        }
        if (u.random_kind == 2) {
            PutU32(b, 1);
            PutU32(b, 0x6e303030);
            PutU32(b, 100);
        }
        PutU32(b, 4);  // colour
        PutU32(b, uint32_t(-1));
        PutU32(b, editor++);
    }
    return b;
}

// Object override files: each object {base id, new id, modifications}.
struct ObjectMod {
    uint32_t id;
    uint32_t type;
    // The length isn't stored, so the bytes must fit the type or a reader loses its place at the
    // end marker.
    Bytes value;  // as stored: 4 bytes, 1 byte, or a string with its NUL
};

struct Object {
    // A custom of 0 marks a changed standard object, which has no id of its own.
    uint32_t base, custom;
    std::vector<ObjectMod> mods;
    uint32_t set_flag = 0;
};

inline Bytes ObjectFile(uint32_t format, bool levels, const std::vector<Object> &base,
                        const std::vector<Object> &custom) {
    Bytes b;
    PutU32(b, format);
    // Both tables are written, base first; an empty one is just a zero count.
    for (const auto *table : {&base, &custom}) {
        PutU32(b, uint32_t(table->size()));
        for (const Object &o : *table) {
            PutU32(b, o.base);
            PutU32(b, o.custom);
            // Format 3 puts the modifications inside a set: one set, with its flag, per object.
            if (format == 3) {
                PutU32(b, 1);
                PutU32(b, o.set_flag);
            }
            PutU32(b, uint32_t(o.mods.size()));
            for (const ObjectMod &m : o.mods) {
                PutU32(b, m.id);
                PutU32(b, m.type);
                // Two more words per modification, for the file kinds that carry levels; the
                // caller must know which do.
                if (levels) {
                    PutU32(b, 1);
                    PutU32(b, 0);
                }
                b.insert(b.end(), m.value.begin(), m.value.end());
                // The marker repeats the object's own id: the custom one, or the base id when
                // custom is 0.
                PutU32(b, o.custom ? o.custom : o.base);  // end marker
            }
        }
    }
    return b;
}

// Region file: {weather id, name} per region.
inline Bytes RegionFile(uint32_t version, const std::vector<std::pair<uint32_t, std::string>> &regions) {
    Bytes b;
    PutU32(b, version);
    PutU32(b, uint32_t(regions.size()));
    uint32_t index = 0;
    for (const auto &[weather, name] : regions) {
        // The last bound grows with the index, so the regions differ: the first ends at 400, the
        // second at 401.
        for (float f : {-100.0f, -200.0f, 300.0f, 400.0f + float(index)})
            PutF32(b, f);
        PutStr(b, name);
        PutU32(b, index++);
        PutU32(b, weather);
        PutStr(b, "");
        PutU32(b, 0xFF00FF00);
    }
    return b;
}

// A map: {member, bytes}; written as an archive by the project's writer.
struct Map {
    // Members keep the order of adding, and a repeated name is appended rather than replaced.
    std::vector<std::pair<std::string, Bytes>> members;

    Map &Add(const std::string &name, Bytes bytes) {
        members.emplace_back(name, std::move(bytes));
        return *this;
    }
    // Text members get no closing zero, unlike strings inside the binary files.
    Map &Add(const std::string &name, const std::string &text) { return Add(name, Bytes(text.begin(), text.end())); }

    // A small good map: information, a 9 x 9 terrain, a path map, strings and a script.
    static Map Playable() {
        Map m;
        m.Add("vornmap.vri", InfoFile(Info{}));
        m.Add("vornmap.vre", Terrain(11, 9, 9, -512.0f, -512.0f));
        // Nine vertices make eight squares per side, with four path cells along each: 8 * 4 = 32.
        m.Add("vornmap.wpm", PathMap(32, 32, Bytes(32 * 32, 0x08)));
        m.Add("vornmap.wts", "STRING 1\r\n{\r\nTwo Rivers\r\n}\r\n");
        m.Add("vornmap.j", "function main takes nothing returns nothing\nendfunction\n");
        return m;
    }

    // The demo installation's map: rolling hills around a river, a few trees, two town halls
    // and their workers, a changed footman and rain over the river.
    static Map Demo() {
        constexpr uint32_t side = 33;
        auto ground = [](uint32_t r, uint32_t c) {
            Vertex v;
            const int dx = int(c) - 16, dy = int(r) - 16;
            // A bowl around vertex (16, 16): the centre stays at 0x2000, and a corner adds (256 +
            // 256) * 3 = 1536.
            v.height = uint16_t(0x2000 + (dx * dx + dy * dy) * 3);
            v.water = uint16_t(0x2000 + 40);
            // Columns 14 to 18 lie one level lower; they match the path cells marked as river
            // below.
            v.cliff_level = (c > 13 && c < 19) ? 1 : 2;  // the river bed
            v.ground_texture = uint8_t((r + c) % 3);
            return v;
        };
        Info info;
        info.name = "Two Rivers";
        Map m;
        m.Add("vornmap.vri", InfoFile(info));
        m.Add("vornmap.vre", Terrain(11, side, side, -2048.0f, -2048.0f, ground));
        // 32 squares with four cells each give 128 cells per side, 16384 in total.
        Bytes cells((side - 1) * 4 * (side - 1) * 4, 0x00);
        for (size_t i = 0; i < cells.size(); ++i) {
            const size_t column = i % ((side - 1) * 4);
            // Terrain columns 14 to 18 times four: 14 * 4 = 56 up to, but not including, 19 * 4 =
            // 76.
            if (column >= 56 && column < 76)
                cells[i] = 0x40;  // the river: not walkable, floatable
        }
        m.Add("vornmap.wpm", PathMap((side - 1) * 4, (side - 1) * 4, cells));
        std::vector<Doodad> trees;
        for (int i = 0; i < 12; ++i) {
            Doodad d;
            d.type = 0x4c546c74;  // "tlTL"
            // Twelve trees from -1800 to -150, with y stepping through 1500, 1460, 1420 and 1380.
            d.x = -1800.0f + 150.0f * float(i);
            d.y = 1500.0f - 40.0f * float(i % 4);
            trees.push_back(d);
        }
        m.Add("vornmap.doo", DoodadFile(8, 0, trees, {{0x4c54, 3, 4}, {0x4c54, 28, 30}}));
        Unit hall, peasant, enemyHall;
        hall.type = 0x68746f77;  // "htow"
        peasant.type = 0x68706561;
        enemyHall.type = 0x6f677265;
        enemyHall.owner = 1;
        // The halls and workers keep owner 0 except enemyHall, which belongs to player 1.
        m.Add("vornmapUnits.doo", UnitFile(8, 11, {hall, peasant, peasant, enemyHall}));
        // One changed standard object, so custom is 0; the four value bytes are 400 in
        // little-endian order (0x0190).
        m.Add("vornmap.vru", ObjectFile(2, false, {{0x68666f6f, 0, {{0x75686974, 0, {0x90, 0x01, 0, 0}}}}}, {}));
        m.Add("vornmap.vrr", RegionFile(5, {{0x52414e44, "River rain"}}));
        m.Add("vornmap.wts", "STRING 1\r\n{\r\nTwo Rivers\r\n}\r\nSTRING 2\r\n{\r\nHold the fords.\r\n}\r\n");
        m.Add("vornmap.j", "globals\nendglobals\nfunction main takes nothing returns nothing\nendfunction\n"
                           "function config takes nothing returns nothing\nendfunction\n");
        return m;
    }

    bool Write(const std::string &path, const Bytes &prefix = {}) const {
        return mpqtest::WriteArchive(path, members, prefix);
    }

    // The map file's bytes; `prefix` goes before the archive (a map header, say).
    Bytes Build(const Bytes &prefix = {}) const {
        // The writer works on files, so the archive goes through a temporary directory and is read
        // back before dir is destroyed.
        mpqtest::TempDir dir;
        const std::string path = dir / "map.vrm";
        // A failed write gives an empty vector, so callers should check for that before using the
        // bytes.
        if (!Write(path, prefix))
            return {};
        return mpqtest::ReadAll(path);
    }
};

// The map's bytes opened as a memory archive for the readers.
struct OpenMap {
    // Holds the memory the archive was opened from, so it must stay unchanged while the archive is
    // open.
    Bytes bytes;
    mpq_archive_t *archive = nullptr;
    // A failed opening leaves archive null, without an error message; tests have to check it
    // before reading.
    explicit OpenMap(const Map &map) : bytes(map.Build()) {
        if (!SFileOpenArchiveFromMemory(bytes.data(), uint32_t(bytes.size()), 0, &archive))
            archive = nullptr;
    }
    // The destructor body runs before the members are destroyed, so the archive is closed while
    // its bytes still exist.
    ~OpenMap() {
        if (archive)
            SFileCloseArchive(archive);
    }
    // A copy would hold the same handle and close it a second time.
    OpenMap(const OpenMap &) = delete;
    OpenMap &operator=(const OpenMap &) = delete;
};

}  // namespace maptest
