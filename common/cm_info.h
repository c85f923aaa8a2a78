// The map information record ("vornmap.vri"), the map strings ("vornmap.wts") and the map
// script ("vornmap.j"), as the loaded map and a map's description hold them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct mpq_archive_t;

inline constexpr int CM_MAX_PLAYERS = 28;
inline constexpr uint32_t CM_LAST_STORED_PLAYER = 23;  // higher numbers are read and dropped
inline constexpr uint32_t CM_CLASSIC_PLAYERS = 12;
inline constexpr size_t CM_MAX_STRING_TEXT = 1023;
inline constexpr uint32_t CM_PLAYER_HUMAN = 1;

struct cm_player_t {
    uint8_t present;
    uint32_t type;
    uint32_t race;
    uint32_t fixed_start;
    std::string name;
    float start[2];
    uint32_t ally_low, ally_high, enemy_low, enemy_high;
};

struct cm_force_t {
    uint32_t flags;
    uint32_t player_mask;
    std::string name;
};

struct cm_upgrade_avail_t {
    uint32_t players, upgrade_id, level, availability;
};

struct cm_tech_avail_t {
    uint32_t players, id;
};

struct cm_random_unit_line_t {
    uint32_t chance;
    std::vector<uint32_t> ids;  // one per position
};

struct cm_random_unit_table_t {
    uint32_t number;
    std::string name;
    uint32_t position_count;
    std::vector<uint32_t> position_types;
    uint32_t line_count;
    std::vector<cm_random_unit_line_t> lines;
};

struct cm_random_item_t {
    uint32_t chance, id;
};

struct cm_random_item_set_t {
    uint32_t item_count;
    std::vector<cm_random_item_t> items;
};

struct cm_random_item_table_t {
    uint32_t number;
    std::string name;
    uint32_t set_count;
    std::vector<cm_random_item_set_t> sets;
};

struct cm_string_t {
    int32_t id;
    std::string text;  // at most 1023 characters
};

struct cm_mapinfo_t {
    uint32_t format_version;
    uint32_t saves;
    uint32_t editor_version;
    uint32_t game_version[4];  // major, minor, patch, build
    std::string name, author, description, players_recommended;
    uint8_t camera_bounds[48];
    uint32_t playable_width, playable_height;
    uint32_t flags;
    uint8_t ground_type;
    uint32_t background_number;
    std::string loading_model, loading_text, loading_title, loading_subtitle;
    uint32_t loading_screen_number;  // below format 25
    uint32_t game_data_set;          // format 25 on
    std::string prologue_model, prologue_text, prologue_title, prologue_subtitle;
    uint32_t fog_style, fog_start, fog_end, fog_density, fog_color, weather_id;
    std::string sound_environment;
    uint8_t light_tileset;
    uint8_t water_tint[4];
    uint32_t script_language;
    uint32_t supported_modes;
    uint32_t game_data_version;
    uint32_t extra[3];  // formats 32 and 33
    uint8_t more_than_12_players;
    uint8_t is_signed;
    uint32_t force_count, upgrade_count, tech_count, random_unit_table_count, random_item_table_count;
    cm_player_t players[CM_MAX_PLAYERS];
    std::vector<cm_force_t> forces;
    std::vector<cm_upgrade_avail_t> upgrades;
    std::vector<cm_tech_avail_t> techs;
    std::vector<cm_random_unit_table_t> random_unit_tables;
    std::vector<cm_random_item_table_t> random_item_tables;
    std::vector<cm_string_t> strings;  // newest first
};

void CM_ReadInfo(mpq_archive_t *archive);
bool CM_ReadInfoInto(mpq_archive_t *archive, cm_mapinfo_t *info, bool skipTables);
bool CM_ReadMapInfo(const char *path, cm_mapinfo_t *info);
void CM_FreeMapInfo(cm_mapinfo_t *info);
cm_mapinfo_t *CM_GetMapInfo();
void CM_ReleaseModel();
int CM_GetLocalPlayerNumber();

void CM_ReadStrings(mpq_archive_t *archive);
void CM_ReadStringsInto(mpq_archive_t *archive, cm_mapinfo_t *info);
void CM_ReadMapScript(mpq_archive_t *archive);
const char *CM_MapScript();  // the loaded map's script text, or none

// The member's bytes and a NUL in a malloc'd buffer the caller frees; none when missing.
char *FS_ReadArchiveFileIntoString(mpq_archive_t *archive, const char *member);
// 1 UTF-8, 2 UTF-16 LE, 3 UTF-16 BE mark stripped; 0 none; 4 no text.
int PF_TextRemoveBom(char *text);
void removeTrailingWhitespace(char *text);
