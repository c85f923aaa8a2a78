// Loads arbitrary bytes as a map archive in memory, runs every map reader over it and asks
// the terrain and pathing queries at ordinary, edge and non-finite points.
#include <cstdint>
#include <limits>

#include "common/cm_readers.h"
#include "common/cmodel.h"
#include "common/mpq_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 0xFFFFFFFF)
        return 0;
    mpq_archive_t *a = nullptr;
    if (!SFileOpenArchiveFromMemory(data, uint32_t(size), 0, &a))
        return 0;
    // the load's reader order; the path map once more so it also sees a terrain
    for (auto reader : {CM_ReadInfo, CM_ReadPathMap, CM_ReadHeightmap, CM_ReadDoodads, CM_ReadUnitDoodads,
                        CM_ReadWeather, CM_ReadUnits, CM_ReadItems, CM_ReadAbilities, CM_ReadDestructables,
                        CM_ReadBuffs, CM_ReadUpgrades, CM_ReadDoodadOverrides, CM_ReadStrings, CM_ReadMapScript,
                        CM_ReadPathMap})
        reader(a);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float points[][2] = {{0, 0}, {100, -100}, {1e9f, 1e9f}, {-inf, inf}, {nan, 5}, {-1e30f, 3}};
    float sum = 0;
    for (const auto &p : points) {
        sum += CM_GetHeightAtPoint(p[0], p[1]) + CM_GetWaterHeightAtPoint(p[0], p[1]);
        sum += float(CM_GetCliffLevelAtPoint(p[0], p[1]));
        uint8_t flags;
        sum += CM_GetPathingFlagsAt(p, &flags) ? flags : 0;
    }
    float mins[2], maxs[2];
    CM_GetWorldBounds(mins, maxs);
    CM_ClearMapRecords();
    CM_SetupPathMap(0, 0, nullptr);
    SFileCloseArchive(a);
    return sum == 12345.0f;  // keeps the queries from being optimised away; libFuzzer ignores it
}
