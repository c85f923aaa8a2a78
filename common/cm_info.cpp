// The map information file "vornmap.vri": fields whose presence depends on the format, the
// players and forces, and the availability and random tables. Short reads leave zeros;
// every count is checked against the bytes left, so a wild count ends the read at once.
#include "common/cm_info.h"

#include "common/cm_bytes.h"
#include "common/cmodel.h"
#include "common/common.h"
#include "common/files.h"
#include "common/mpq_signature.h"

namespace {

// Parses the map information member into a cm_mapinfo_t. One cursor passes through ParseInfo and
// its helpers, so the order of the reads is the file layout and must not change. CM_ReadInfo fills
// the shared world.info, which the getters use, while CM_ReadMapInfo opens a map file and fills
// the caller's struct without the tables. A refused count stops the parse but keeps what came
// before, and CM_ReadInfoInto still returns true; it returns false only when CM_ReadMember fails.
constexpr const char *kInfoMember = "vornmap.vri";
// With fewer bytes left, the tables end without a message. With 2 or 3 left, the count read falls
// short, yields 0 and moves the cursor to the end, so the next such check stops.
constexpr size_t kTablesNeedBytes = 2;

// Strings end at a NUL or at the end of the member, as the member string reads do.
std::string String(CM_Bytes &in) {
    // CM_Bytes::CString takes nothing when the NUL is missing; this takes the rest and leaves the
    // cursor at the end, so later numbers read as 0 and later strings as empty.
    std::span<const uint8_t> rest = in.Rest();
    size_t n = 0;
    while (n < rest.size() && rest[n] != 0)
        ++n;
    std::string s(reinterpret_cast<const char *>(rest.data()), n);
    in.Skip(n < rest.size() ? n + 1 : n);
    return s;
}

// The result of the read can be ignored because a short read sets v to 0 and moves the cursor to
// the end.
uint32_t U32(CM_Bytes &in) {
    uint32_t v;
    in.U32(&v);
    return v;
}

// A count that the bytes left cannot hold (at `least` bytes per element) ends the read.
bool Count(CM_Bytes &in, const char *what, size_t least, uint32_t *count) {
    *count = U32(in);
    // Dividing the bytes left avoids the overflow that multiplying the count could cause. With 100
    // bytes left and 8 per element, 12 passes and 13 is refused. This also bounds the resize calls
    // that follow by the size of the member.
    if (*count <= in.Left() / least)
        return true;
    Com_Error(0, "CM_ReadInfo: invalid %s %s count %u (%zu bytes left)\n", kInfoMember, what, *count, in.Left());
    *count = 0;
    return false;
}

bool ReadPlayers(CM_Bytes &in, cm_mapinfo_t *info) {
    const bool enemies = info->format_version >= 31;
    uint32_t count;
    // The least size leaves out the name: four numbers, two floats and two ally masks make 32
    // bytes, and the two enemy masks make it 40.
    if (!Count(in, "player", enemies ? 40 : 32, &count))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t number = U32(in);
        // The flag depends on the slot number, not on how many players are listed, and is set even
        // for a player who is then dropped.
        if (number >= CM_CLASSIC_PLAYERS)
            info->more_than_12_players = 1;
        cm_player_t dropped{};
        // A slot number too high to store is read into a throwaway record, because its bytes must
        // still be consumed to reach the next player. If a number occurs twice, the later record
        // replaces the earlier one.
        cm_player_t &p = number <= CM_LAST_STORED_PLAYER ? info->players[number] : dropped;
        p = cm_player_t{};
        p.present = 1;
        p.type = U32(in);
        p.race = U32(in);
        p.fixed_start = U32(in);
        p.name = String(in);
        in.F32(&p.start[0]);
        in.F32(&p.start[1]);
        p.ally_low = U32(in);
        p.ally_high = U32(in);
        if (enemies) {
            p.enemy_low = U32(in);
            p.enemy_high = U32(in);
        }
    }
    return true;
}

bool ReadForces(CM_Bytes &in, cm_mapinfo_t *info) {
    if (!Count(in, "force", 8, &info->force_count))
        return false;
    info->forces.resize(info->force_count);
    for (cm_force_t &f : info->forces) {
        f.flags = U32(in);
        f.player_mask = U32(in);
        f.name = String(in);
    }
    return true;
}

bool ReadRandomUnitTables(CM_Bytes &in, cm_mapinfo_t *info) {
    uint32_t count;
    if (!Count(in, "random unit table", 12, &count))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        cm_random_unit_table_t t{};
        t.number = U32(in);
        t.name = String(in);
        // A refused count in here discards the table being read, since it is added to info only
        // when complete; tables finished earlier stay.
        if (!Count(in, "random unit position", 4, &t.position_count))
            return false;
        t.position_types.resize(t.position_count);
        for (uint32_t &type : t.position_types)
            type = U32(in);
        // A line holds its chance and one id per position, so three positions need 4 + 4 * 3 = 16
        // bytes. size_t keeps the product from wrapping at 32 bits.
        if (!Count(in, "random unit line", 4 + size_t{4} * t.position_count, &t.line_count))
            return false;
        t.lines.resize(t.line_count);
        for (cm_random_unit_line_t &line : t.lines) {
            line.chance = U32(in);
            line.ids.resize(t.position_count);
            for (uint32_t &id : line.ids)
                id = U32(in);
        }
        info->random_unit_tables.push_back(std::move(t));
        info->random_unit_table_count = static_cast<uint32_t>(info->random_unit_tables.size());
    }
    return true;
}

bool ReadRandomItemTables(CM_Bytes &in, cm_mapinfo_t *info) {
    uint32_t count;
    if (!Count(in, "random item table", 8, &count))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        cm_random_item_table_t t{};
        t.number = U32(in);
        t.name = String(in);
        // An empty set still takes 4 bytes for its own item count, which is the least size used
        // here.
        if (!Count(in, "random item set", 4, &t.set_count))
            return false;
        t.sets.resize(t.set_count);
        for (cm_random_item_set_t &set : t.sets) {
            if (!Count(in, "random item", 8, &set.item_count)) {
                t.sets.clear();
                return false;
            }
            set.items.resize(set.item_count);
            for (cm_random_item_t &item : set.items) {
                item.chance = U32(in);
                item.id = U32(in);
            }
        }
        info->random_item_tables.push_back(std::move(t));
        info->random_item_table_count = static_cast<uint32_t>(info->random_item_tables.size());
    }
    return true;
}

void ReadTables(CM_Bytes &in, cm_mapinfo_t *info) {
    // The tables follow one another with no offsets, so after a refused count the start of the
    // next one is unknown and the rest is given up.
    if (in.Left() < kTablesNeedBytes || !Count(in, "upgrade availability", 16, &info->upgrade_count))
        return;
    info->upgrades.resize(info->upgrade_count);
    for (cm_upgrade_avail_t &u : info->upgrades) {
        u.players = U32(in);
        u.upgrade_id = U32(in);
        u.level = U32(in);
        u.availability = U32(in);
    }
    if (in.Left() < kTablesNeedBytes || !Count(in, "tech availability", 8, &info->tech_count))
        return;
    info->techs.resize(info->tech_count);
    for (cm_tech_avail_t &t : info->techs) {
        t.players = U32(in);
        t.id = U32(in);
    }
    if (in.Left() < kTablesNeedBytes || !ReadRandomUnitTables(in, info))
        return;
    if (info->format_version >= 25 && in.Left() >= kTablesNeedBytes)
        ReadRandomItemTables(in, info);
}

void ParseInfo(std::span<const uint8_t> bytes, cm_mapinfo_t *info, bool skipTables) {
    CM_Bytes in(bytes);
    // The format decides which fields exist, and a wrong gate would shift everything after it. The
    // number after the loading texts goes to game_data_set from format 25 on and to
    // loading_screen_number before that.
    const uint32_t format = info->format_version = U32(in);
    info->saves = U32(in);
    info->editor_version = U32(in);
    if (format >= 28)
        for (uint32_t &v : info->game_version)
            v = U32(in);
    info->name = String(in);
    info->author = String(in);
    info->description = String(in);
    info->players_recommended = String(in);
    // Bytes fills the whole array or, when too few bytes are left, zeroes all of it; it is never
    // partly filled.
    in.Bytes(info->camera_bounds, sizeof(info->camera_bounds));
    info->playable_width = U32(in);
    info->playable_height = U32(in);
    info->flags = U32(in);
    in.U8(&info->ground_type);
    info->background_number = U32(in);
    if (format >= 25)
        info->loading_model = String(in);
    info->loading_text = String(in);
    info->loading_title = String(in);
    info->loading_subtitle = String(in);
    (format >= 25 ? info->game_data_set : info->loading_screen_number) = U32(in);
    if (format >= 25)
        info->prologue_model = String(in);
    info->prologue_text = String(in);
    info->prologue_title = String(in);
    info->prologue_subtitle = String(in);
    if (format >= 25) {
        info->fog_style = U32(in);
        info->fog_start = U32(in);
        info->fog_end = U32(in);
        info->fog_density = U32(in);
        info->fog_color = U32(in);
        info->weather_id = U32(in);
        info->sound_environment = String(in);
        in.U8(&info->light_tileset);
        in.Bytes(info->water_tint, sizeof(info->water_tint));
        if (format >= 28)
            info->script_language = U32(in);
        if (format >= 31) {
            info->supported_modes = U32(in);
            info->game_data_version = U32(in);
        }
        // The gates add up: format 33 reads the fields for 28, 31 and 32 as well as its own.
        if (format >= 32) {
            info->extra[0] = U32(in);
            info->extra[1] = U32(in);
        }
        if (format >= 33)
            info->extra[2] = U32(in);
    }
    if (!ReadPlayers(in, info) || !ReadForces(in, info))
        return;
    // The tables are the last thing read, so skipping them affects no other field.
    if (!skipTables)
        ReadTables(in, info);
}

}  // namespace

bool CM_ReadInfoInto(mpq_archive_t *archive, cm_mapinfo_t *info, bool skipTables) {
    std::vector<uint8_t> bytes;
    if (!CM_ReadMember(archive, kInfoMember, &bytes))
        return false;
    ParseInfo(bytes, info, skipTables);
    return true;
}

// world.info is not cleared first, and the random tables are appended to it, so CM_ReleaseModel
// has to run before another map is read.
void CM_ReadInfo(mpq_archive_t *archive) { CM_ReadInfoInto(archive, &world.info, false); }

void CM_FreeMapInfo(cm_mapinfo_t *info) {
    // Assigning a fresh value also releases the strings and vectors held by the old one.
    if (info)
        *info = cm_mapinfo_t{};
}

// Hands out the shared struct itself, so its contents change with CM_ReadInfo and CM_ReleaseModel.
cm_mapinfo_t *CM_GetMapInfo() { return &world.info; }

void CM_ReleaseModel() { CM_FreeMapInfo(&world.info); }

// The lowest human slot wins. 0 is also the answer when there is no human player, so it does not
// prove that slot 0 is one.
int CM_GetLocalPlayerNumber() {
    for (int i = 0; i < CM_MAX_PLAYERS; ++i)
        if (world.info.players[i].present && world.info.players[i].type == CM_PLAYER_HUMAN)
            return i;
    return 0;
}

bool CM_ReadMapInfo(const char *path, cm_mapinfo_t *info) {
    if (!info)
        return false;
    // Cleared before anything can fail, so a false return leaves no values from an earlier map.
    CM_FreeMapInfo(info);
    uint32_t size = 0;
    void *data = path && path[0] ? FS_ReadFileCapped(path, &size, FS_ARCHIVE_READ_MAX, "a map file") : nullptr;
    mpq_archive_t *archive = nullptr;
    // The buffer still belongs to this function when the archive does not open, so it is freed on
    // this path too.
    if (!data || size == 0 || !SFileOpenArchiveFromMemory(data, size, 0, &archive)) {
        if (data)
            FS_FreeFile(data);
        Com_Error(0, "CM_ReadMapInfo: cannot open %s\n", path ? path : "");
        return false;
    }
    const bool found = CM_ReadInfoInto(archive, info, true);
    // path cannot be null here, since data is only read for a non-empty path. When the member is
    // missing, the clearing below wipes this result as well.
    info->is_signed = SFileVerifyStrongSignature(archive, path) ? 1 : 0;
    if (found) {
        CM_ReadStringsInto(archive, info);
    } else {
        Com_Error(0, "CM_ReadMapInfo: missing map info in %s\n", path);
        CM_FreeMapInfo(info);
    }
    // The archive was opened over data, so it is closed before that memory is freed.
    SFileCloseArchive(archive);
    FS_FreeFile(data);
    return found;
}
