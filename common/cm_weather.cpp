// The region file ".vrr": only regions with a weather effect stay, in file order; a file
// that fails to read keeps none of them.
#include "common/cm_placements.h"
#include "common/cm_readers.h"

#include "common/cm_bytes.h"
#include "common/cmodel.h"

namespace {

constexpr const char *kRegionMember = "vornmap.vrr";
constexpr size_t kRegionMinBytes = 30;  // rectangle, two empty names, index, effect, colour

}  // namespace

void CM_ReadWeather(mpq_archive_t *archive) {
    std::vector<uint8_t> bytes;
    if (!CM_ReadMember(archive, kRegionMember, &bytes))
        return;
    CM_Bytes in(bytes);
    uint32_t version, count;
    if (!in.U32(&version) || version != CM_WEATHER_VERSION || !in.U32(&count) || count > in.Left() / kRegionMinBytes)
        return;
    std::vector<cm_weather_region_t> regions;
    for (uint32_t i = 0; i < count; ++i) {
        cm_weather_region_t r{};
        std::string name, sound;
        uint32_t index;
        if (!in.F32(&r.rect[0]) || !in.F32(&r.rect[1]) || !in.F32(&r.rect[2]) || !in.F32(&r.rect[3]) ||
            !in.CString(&name) || !in.U32(&index) || !in.U32(&r.weather_id) || !in.CString(&sound) || !in.Skip(4))
            return;
        if (r.weather_id != 0)
            regions.push_back(r);
    }
    world.weather = std::move(regions);
}
