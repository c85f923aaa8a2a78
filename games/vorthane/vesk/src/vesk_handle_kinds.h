// vesk_handle_kinds.h -- the handle types whose datum is a 32-bit number rather than an object.
// Equality compares their numbers and snapshots save them by value, so both read this one list.
#pragma once
#include <cstddef>
#include <cstring>

namespace vesk {

inline constexpr const char *value_handles[] = {
    "race", "alliancetype", "racepreference", "igamestate", "fgamestate", "playerstate", "playergameresult",
    "unitstate", "gameevent", "playerevent", "playerunitevent", "widgetevent", "dialogevent", "unitevent",
    "limitop", "unittype", "gamespeed", "placement", "startlocprio", "gamedifficulty", "aidifficulty",
    "gametype", "mapflag", "mapvisibility", "mapsetting", "mapdensity", "mapcontrol", "playercolor",
    "playerslotstate", "volumegroup", "camerafield", "blendmode", "raritycontrol", "texmapflags", "fogstate",
    "effecttype", "itemtype", "version"};

inline bool IsValueHandleName(const char *type_name) {
    if (!type_name) return false;
    for (const char *name : value_handles)
        if (std::strcmp(name, type_name) == 0) return true;
    return false;
}

}  // namespace vesk
