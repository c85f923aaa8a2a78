// The map readers run by CM_LoadMap, each taking the map archive, and the clearing of the
// records they fill.
#pragma once

struct mpq_archive_t;

void CM_ReadInfo(mpq_archive_t *archive);
void CM_ReadPathMap(mpq_archive_t *archive);
void CM_ReadHeightmap(mpq_archive_t *archive);
void CM_ReadDoodads(mpq_archive_t *archive);
void CM_ReadUnitDoodads(mpq_archive_t *archive);
void CM_ReadWeather(mpq_archive_t *archive);
void CM_ReadUnits(mpq_archive_t *archive);
void CM_ReadItems(mpq_archive_t *archive);
void CM_ReadAbilities(mpq_archive_t *archive);
void CM_ReadDestructables(mpq_archive_t *archive);
void CM_ReadBuffs(mpq_archive_t *archive);
void CM_ReadUpgrades(mpq_archive_t *archive);
void CM_ReadDoodadOverrides(mpq_archive_t *archive);
void CM_ReadStrings(mpq_archive_t *archive);
void CM_ReadMapScript(mpq_archive_t *archive);

// Frees the map information, placements, object tables, regions and script of `world`.
void CM_ClearMapRecords();
// The loaded map's archive, or none.
mpq_archive_t *CM_MapArchive();
