// Preplaced doodads, terrain doodads, units and items ("vornmap.doo", "vornmapUnits.doo"),
// the object override tables of the seven object files, and the weather regions (".vrr").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct mpq_archive_t;
class CM_Bytes;

inline constexpr uint32_t CM_PLACEMENT_MAGIC = 0x6F645256;  // "VRdo"
inline constexpr uint32_t CM_DEFAULT_GOLD = 12500;
inline constexpr float CM_DEFAULT_TARGET_ACQUISITION = -1.0f;
inline constexpr uint32_t CM_NEUTRAL_OWNER = 27;          // maps of more than 12 players
inline constexpr uint32_t CM_CLASSIC_NEUTRAL_OWNER = 15;
inline constexpr uint32_t CM_MAX_OBJECTS = 89478486;
inline constexpr uint32_t CM_MAX_OBJECT_MODS = 65535;
inline constexpr uint32_t CM_MAX_MOD_VALUE_TYPE = 21;
inline constexpr uint32_t CM_WEATHER_VERSION = 5;
inline constexpr int CM_OBJECT_KINDS = 7;  // units, items, abilities, destructables, buffs, upgrades, doodads

struct cm_dropped_item_t {
    uint32_t item_id, chance;
};

struct cm_dropped_set_t {
    uint32_t item_count;
    std::vector<cm_dropped_item_t> items;
};

struct cm_inventory_item_t {
    uint32_t slot, item_id;
};

struct cm_unit_ability_t {
    uint32_t ability_id, active, level;
};

struct cm_random_choice_t {
    uint32_t id, chance;
};

struct cm_placement_t {
    uint32_t type_id;
    uint32_t variation;
    float position[3];
    float angle;
    float scale[3];
    uint8_t terrain_doodad;
    uint8_t flags;
    uint32_t owner;
    uint8_t life;
    uint8_t unit_bytes[2];  // read from unit records, not interpreted
    int32_t hit_points;
    int32_t mana;
    int32_t item_table;
    uint32_t dropped_set_count;
    uint32_t gold;
    float target_acquisition;
    uint32_t hero_level, strength, agility, intelligence;
    uint32_t reserved[2];
    uint32_t inventory_count;
    uint32_t ability_count;
    std::vector<cm_dropped_set_t> dropped_sets;
    std::vector<cm_inventory_item_t> inventory;
    std::vector<cm_unit_ability_t> abilities;
    uint32_t random_kind, random_level_data, random_group, random_position, random_choice_count;
    std::vector<cm_random_choice_t> random_choices;
    uint32_t color;  // units; the extra id of version-13 doodads
    uint32_t waygate;
    uint32_t editor_id;
};

struct cm_placement_header_t {
    uint32_t magic, version, subversion, count;
    bool item_data;
    bool skin_id;
};

struct cm_object_mod_t {
    uint32_t mod_id;
    uint32_t value_type;
    uint32_t level;
    uint32_t data_column;
    std::vector<uint8_t> value;
};

struct cm_object_t {
    uint32_t base_id;
    uint32_t new_id;  // 0 for a change of a stock object
    uint16_t mod_count;
    std::vector<cm_object_mod_t> mods;
};

struct cm_object_tables_t {
    std::vector<cm_object_t> base;    // changes of stock objects
    std::vector<cm_object_t> custom;  // new objects
};

struct cm_weather_region_t {
    float rect[4];  // left, bottom, right, top as stored
    uint32_t weather_id;
};

bool CM_ReadPlacementHeader(CM_Bytes &in, const char *label, cm_placement_header_t *header);
bool CM_ReadUnit(CM_Bytes &in, cm_placement_t *p, const cm_placement_header_t &header, uint32_t index);
bool CM_ReadCount(CM_Bytes &in, uint32_t elementSize, uint32_t *count, const char *label);
bool CM_ReadDroppableItems(CM_Bytes &in, uint32_t *count, std::vector<cm_dropped_item_t> *items, const char *label);
bool CM_ReadDroppedItemSets(CM_Bytes &in, uint32_t *count, std::vector<cm_dropped_set_t> *sets, const char *label);
void CM_FreeDoodadPlacementData(cm_placement_t *p);

// kind: 0 no levels, 1 levels always, 2 levels from format 2 on.
void CM_ReadObjectData(mpq_archive_t *archive, const char *member, int kind, cm_object_tables_t *tables);
bool CM_ReadObjectOverrides(CM_Bytes &in, uint32_t format, bool withLevels, std::vector<cm_object_t> *table);
// Frees a table with its modifications; clearing also leaves its count (the size) at 0.
void CM_VRFreeUnitOverrides(std::vector<cm_object_t> *table);
void CM_ClearObjectOverrides(std::vector<cm_object_t> *table);

// The placement list, newest first.
const std::vector<cm_placement_t> &CM_GetDoodads();
void CM_ClearPlacements();
// Raw map bytes for a message: control characters become '?', so no escape reaches a terminal.
std::string CM_PrintableBytes(const void *bytes, size_t length);
