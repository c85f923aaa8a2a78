// Preplaced doodads, terrain doodads, units and items. Every count is checked against the bytes
// left before anything is allocated, and a bad record ends its file's list while the records
// read before it stay.
#include "common/cm_placements.h"
#include "common/cm_readers.h"

#include "common/cm_bytes.h"
#include "common/cmodel.h"
#include "common/common.h"

#include <cstdio>
#include <iterator>

namespace {

// Builds one placement list from the doodad member and the unit member. CM_ReadPlacementHeader
// turns the version fields into flags that tell the record readers which optional fields to
// expect. Records have no length field, so after a failed read the next one can't be found and the
// loop stops. Each reader gathers into a local vector that PutInFront moves into the shared
// `cm_doodads`. `world.info` must be filled before either reader runs, and `world.heightmap`
// before the doodads, since terrain doodads are placed on its grid.
constexpr const char *kDoodadMember = "vornmap.doo";
constexpr const char *kUnitMember = "vornmapUnits.doo";
constexpr uint32_t kVersionClassic = 7;  // no item data
constexpr uint32_t kVersionItems = 8;
constexpr uint32_t kVersionSlots = 13;   // skins, extra ids and empty slots
constexpr uint32_t kUnitSubversionHero = 10;  // above it: item table and hero attributes
// Counted after the zero type id, so a whole empty slot takes 36 bytes.
constexpr size_t kEmptySlotBytes = 32;
constexpr size_t kDoodadTailBytes = 16;  // version 13, after the editor id
constexpr size_t kTerrainDoodadBytes = 16;
constexpr uint8_t kTerrainDoodadFlags = 2;
constexpr uint8_t kTerrainDoodadLife = 100;
constexpr int kLabelChars = 128;

// Newest first. A reader gathers its records in file order and puts them in front at once.
std::vector<cm_placement_t> cm_doodads;

// With B, A in the list and C, D added in file order, the result is D, C, B, A. A single insert
// shifts the old records once instead of once per record.
void PutInFront(std::vector<cm_placement_t> &added) {
    cm_doodads.insert(cm_doodads.begin(), std::make_move_iterator(added.rbegin()),
                      std::make_move_iterator(added.rend()));
}

// The conditional applies to the whole `||` expression: format 25 with the player flag at 0 gives
// 15, while format 28 gives 27 whatever the flag is.
uint32_t NeutralOwner() {
    return world.info.format_version >= 28 || world.info.more_than_12_players ? CM_NEUTRAL_OWNER
                                                                              : CM_CLASSIC_NEUTRAL_OWNER;
}

// Values for fields a doodad record lacks or may lack; the others start at zero. Units don't use
// these, as their records store owner, hit points, gold and acquisition range themselves.
cm_placement_t DoodadDefaults() {
    cm_placement_t p{};
    p.owner = NeutralOwner();
    p.hit_points = -1;
    p.item_table = -1;
    p.gold = CM_DEFAULT_GOLD;
    p.target_acquisition = CM_DEFAULT_TARGET_ACQUISITION;
    return p;
}

// Nine 4-byte fields, 36 bytes, opening a unit record. ReadDoodad repeats the list without the
// type id, which its caller has already taken to detect empty slots.
bool ReadPlace(CM_Bytes &in, cm_placement_t *p) {
    return in.U32(&p->type_id) && in.U32(&p->variation) && in.F32(&p->position[0]) && in.F32(&p->position[1]) &&
           in.F32(&p->position[2]) && in.F32(&p->angle) && in.F32(&p->scale[0]) && in.F32(&p->scale[1]) &&
           in.F32(&p->scale[2]);
}

// Reads one doodad after its type id; false ends the list.
bool ReadDoodad(CM_Bytes &in, cm_placement_t *p, const cm_placement_header_t &h, uint32_t index) {
    if (!in.U32(&p->variation) || !in.F32(&p->position[0]) || !in.F32(&p->position[1]) ||
        !in.F32(&p->position[2]) || !in.F32(&p->angle) || !in.F32(&p->scale[0]) || !in.F32(&p->scale[1]) ||
        !in.F32(&p->scale[2]))
        return false;
    // The skin id is not kept, but its 4 bytes must be passed or the flags and life would be read
    // from them.
    if (h.skin_id && !in.Skip(4))
        return false;
    if (h.version == kVersionSlots && !in.U32(&p->color))
        return false;
    if (!in.U8(&p->flags) || !in.U8(&p->life))
        return false;
    // Version 7 records go straight from life to the editor id, and `item_table` keeps its default
    // of -1.
    if (h.item_data) {
        char label[kLabelChars];
        snprintf(label, sizeof(label), "%s doodad %u", kDoodadMember, index);
        if (!in.I32(&p->item_table) || !CM_ReadDroppedItemSets(in, &p->dropped_set_count, &p->dropped_sets, label))
            return false;
    }
    if (!in.U32(&p->editor_id))
        return false;
    // The tail must be there in full: a version 13 record cut off inside it is dropped, although
    // its useful fields were read.
    return h.version != kVersionSlots || in.Skip(kDoodadTailBytes);
}

// Continues on the cursor the doodad records were read from, as this block follows them in the
// same member. Without a heightmap there is no origin or size to place against, so nothing is
// added.
void ReadTerrainDoodads(CM_Bytes &in, std::vector<cm_placement_t> &added) {
    const cm_heightmap_t *t = world.heightmap.get();
    if (!t || t->vertices.empty())
        return;
    uint32_t version, count;
    if (!in.U32(&version) || version != 0 || !in.U32(&count) || count == 0 || count > in.Left() / kTerrainDoodadBytes)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t type, dropped, column, row;
        if (!in.U32(&type) || !in.U32(&dropped) || !in.U32(&column) || !in.U32(&row))
            return;
        // The record has been consumed by now, so one lying outside the grid can be passed over
        // without losing the ones after it.
        if (column >= t->width || row >= t->height)
            continue;
        cm_placement_t p = DoodadDefaults();
        p.type_id = type;
        p.scale[0] = p.scale[1] = p.scale[2] = 1.0f;
        p.life = kTerrainDoodadLife;
        p.terrain_doodad = 1;
        p.flags = kTerrainDoodadFlags;
        // Grid cells become world coordinates: column 3 lies three tiles from `origin_x`. The
        // height is not stored here and stays 0.
        p.position[0] = t->origin_x + static_cast<float>(column) * CM_TILE_SIZE;
        p.position[1] = t->origin_y + static_cast<float>(row) * CM_TILE_SIZE;
        added.push_back(std::move(p));
    }
}

}  // namespace

// Reads a count and refuses it if that many elements of at least `elementSize` bytes can't fit in
// the rest of the member. With 20 bytes left and 8-byte elements the maximum is 2, so 3 is
// refused. On failure `count` is 0, and callers can resize to an accepted count without a huge
// allocation.
bool CM_ReadCount(CM_Bytes &in, uint32_t elementSize, uint32_t *count, const char *label) {
    *count = 0;
    uint32_t n;
    if (!in.U32(&n)) {
        Com_Error(0, "CM_ReadCount: short count for %s\n", label);
        return false;
    }
    // Clamped before narrowing, since a plain cast of a larger size would wrap to a small number
    // and refuse valid counts.
    const uint32_t remaining = static_cast<uint32_t>(std::min<size_t>(in.Left(), UINT32_MAX));
    // An element size of 0 accepts no count but 0 and avoids dividing by zero.
    const uint32_t max = elementSize ? remaining / elementSize : 0;
    if (n > max) {
        Com_Error(0, "CM_ReadCount: invalid %s count %u max=%u remaining=%u elem=%u\n", label, n, max, remaining,
                  elementSize);
        return false;
    }
    *count = n;
    return true;
}

bool CM_ReadDroppableItems(CM_Bytes &in, uint32_t *count, std::vector<cm_dropped_item_t> *items, const char *label) {
    if (!CM_ReadCount(in, 8, count, label))
        return false;
    items->resize(*count);
    for (cm_dropped_item_t &item : *items)
        if (!in.U32(&item.item_id) || !in.U32(&item.chance))
            return false;
    return true;
}

// The 4 is the smallest set, an item count with no items after it, so 12 bytes left allow at most
// 3 sets. Each set's own count is then checked again against what remains.
bool CM_ReadDroppedItemSets(CM_Bytes &in, uint32_t *count, std::vector<cm_dropped_set_t> *sets, const char *label) {
    if (!CM_ReadCount(in, 4, count, label))
        return false;
    sets->resize(*count);
    for (uint32_t i = 0; i < *count; ++i) {
        char setLabel[kLabelChars];
        snprintf(setLabel, sizeof(setLabel), "%s item set %u", label, i);
        cm_dropped_set_t &set = (*sets)[i];
        if (!CM_ReadDroppableItems(in, &set.item_count, &set.items, setLabel))
            return false;
    }
    return true;
}

// Fills `h` from the four stored words and derives the two layout flags. It reads `world.info`, so
// the same header can give a different `skin_id` for another map.
bool CM_ReadPlacementHeader(CM_Bytes &in, const char *label, cm_placement_header_t *h) {
    *h = cm_placement_header_t{};
    if (!in.U32(&h->magic) || !in.U32(&h->version) || !in.U32(&h->subversion) || !in.U32(&h->count)) {
        Com_Error(0, "CM_ReadPlacementHeader: short %s header\n", label);
        return false;
    }
    if (h->magic != CM_PLACEMENT_MAGIC) {
        Com_Error(0, "CM_ReadPlacementHeader: invalid %s magic 0x%08x\n", label, h->magic);
        return false;
    }
    if (h->version != kVersionClassic && h->version != kVersionItems && h->version != kVersionSlots) {
        Com_Error(0, "CM_ReadPlacementHeader: unsupported %s version %u subversion %u\n", label, h->version,
                  h->subversion);
        return false;
    }
    const cm_mapinfo_t &info = world.info;
    h->item_data = h->version != kVersionClassic;
    // Version 13 always has skin ids. Older versions need all three other conditions: game version
    // 1.31 gives 131 and fails, 1.32 gives 132 and passes. The product is 64-bit so a huge major
    // number can't wrap.
    h->skin_id = h->version == kVersionSlots ||
                 (h->subversion > 10 && info.format_version >= 28 &&
                  uint64_t{info.game_version[0]} * 100 + info.game_version[1] > 131);
    return true;
}

// Reads one unit or item strictly in file order. Several parts vary in length, so leaving out or
// reordering a read would misplace all later fields. On false `p` may be half filled, and the
// caller discards it.
bool CM_ReadUnit(CM_Bytes &in, cm_placement_t *p, const cm_placement_header_t &h, uint32_t index) {
    char label[kLabelChars / 2], sub[kLabelChars];
    snprintf(label, sizeof(label), "%s unit %u", kUnitMember, index);
    if (!ReadPlace(in, p) || (h.skin_id && !in.Skip(4)))
        return false;
    if (!in.U8(&p->flags) || !in.U32(&p->owner) || !in.Bytes(p->unit_bytes, 2) || !in.I32(&p->hit_points) ||
        !in.I32(&p->mana))
        return false;
    const bool hero = h.subversion > kUnitSubversionHero;
    // Set before the test because the caller passes a zeroed record; units of subversion 10 or
    // lower have no item table field and keep -1.
    p->item_table = -1;
    if (hero && !in.I32(&p->item_table))
        return false;
    if (!CM_ReadDroppedItemSets(in, &p->dropped_set_count, &p->dropped_sets, label))
        return false;
    if (!in.U32(&p->gold) || !in.F32(&p->target_acquisition) || !in.U32(&p->hero_level))
        return false;
    if (hero && (!in.U32(&p->strength) || !in.U32(&p->agility) || !in.U32(&p->intelligence)))
        return false;
    snprintf(sub, sizeof(sub), "%s inventory", label);
    if (!CM_ReadCount(in, 8, &p->inventory_count, sub))
        return false;
    p->inventory.resize(p->inventory_count);
    for (cm_inventory_item_t &item : p->inventory)
        if (!in.U32(&item.slot) || !in.U32(&item.item_id))
            return false;
    snprintf(sub, sizeof(sub), "%s abilities", label);
    if (!CM_ReadCount(in, 12, &p->ability_count, sub))
        return false;
    p->abilities.resize(p->ability_count);
    for (cm_unit_ability_t &a : p->abilities)
        if (!in.U32(&a.ability_id) || !in.U32(&a.active) || !in.U32(&a.level))
            return false;
    // The kind decides what follows: one word for 0, two for 1, a counted list for 2. For other
    // values nothing extra is read and the three closing fields come next.
    if (!in.U32(&p->random_kind))
        return false;
    if (p->random_kind == 0 && !in.U32(&p->random_level_data))
        return false;
    if (p->random_kind == 1 && (!in.U32(&p->random_group) || !in.U32(&p->random_position)))
        return false;
    if (p->random_kind == 2) {
        snprintf(sub, sizeof(sub), "%s random unit choices", label);
        if (!CM_ReadCount(in, 8, &p->random_choice_count, sub))
            return false;
        p->random_choices.resize(p->random_choice_count);
        for (cm_random_choice_t &c : p->random_choices)
            if (!in.U32(&c.id) || !in.U32(&c.chance))
                return false;
    }
    return in.U32(&p->color) && in.U32(&p->waygate) && in.U32(&p->editor_id);
}

void CM_FreeDoodadPlacementData(cm_placement_t *p) {
    p->dropped_sets.clear();
    p->inventory.clear();
    p->abilities.clear();
    p->random_choices.clear();
}

void CM_ReadDoodads(mpq_archive_t *archive) {
    std::vector<uint8_t> bytes;
    if (!CM_ReadMember(archive, kDoodadMember, &bytes)) {
        Com_Error(0, "CM_ReadDoodads: missing vornmap.doo\n");
        return;
    }
    CM_Bytes in(bytes);
    cm_placement_header_t h;
    if (!CM_ReadPlacementHeader(in, kDoodadMember, &h))
        return;
    std::vector<cm_placement_t> added;
    uint32_t stored = 0, emptySlots = 0;
    // Empty slots don't count towards `h.count`: with a count of 3, the slots A, empty, B, C are
    // all read. The loop still ends, because each empty slot uses up input and a failed read
    // breaks out.
    while (stored < h.count) {
        cm_placement_t p = DoodadDefaults();
        if (!in.U32(&p.type_id))
            break;
        // A zero type id means an empty slot in version 13 only; in versions 7 and 8 it is read as
        // an ordinary doodad.
        if (h.version == kVersionSlots && p.type_id == 0) {
            if (!in.Skip(kEmptySlotBytes))
                break;
            ++emptySlots;
            continue;
        }
        if (!ReadDoodad(in, &p, h, stored))
            break;
        added.push_back(std::move(p));
        ++stored;
    }
    if (emptySlots > 0)
        Com_Error(0, "CM_ReadDoodads: skipped %u empty version-13 placement slots\n", emptySlots);
    // Terrain doodads are added behind the stored ones, so once the order is reversed they stand
    // before them in the list.
    ReadTerrainDoodads(in, added);
    PutInFront(added);
}

void CM_ReadUnitDoodads(mpq_archive_t *archive) {
    std::vector<uint8_t> bytes;
    if (!CM_ReadMember(archive, kUnitMember, &bytes)) {
        Com_Error(0, "CM_ReadUnitDoodads: missing vornmapUnits.doo\n");
        return;
    }
    CM_Bytes in(bytes);
    cm_placement_header_t h;
    if (!CM_ReadPlacementHeader(in, kUnitMember, &h))
        return;
    std::vector<cm_placement_t> added;
    // Here each record counts, with no notion of empty slots, and the index serves only to name
    // the unit in messages.
    for (uint32_t i = 0; i < h.count; ++i) {
        cm_placement_t p{};
        if (!CM_ReadUnit(in, &p, h, i))
            break;
        added.push_back(std::move(p));
    }
    PutInFront(added);
}

const std::vector<cm_placement_t> &CM_GetDoodads() { return cm_doodads; }

void CM_ClearPlacements() { cm_doodads.clear(); }

std::string CM_PrintableBytes(const void *bytes, size_t length) {
    std::string s(static_cast<const char *>(bytes), length);
    for (char &c : s) {
        // Where char is signed, bytes from 0x80 up would be negative and all fall under the first
        // test.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F))
            c = '?';
    }
    return s;
}
