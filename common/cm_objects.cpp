// The seven object override files: a table of changed stock objects and a table of new
// ones, each object with sets of modifications. A malformed file keeps neither table.
#include "common/cm_placements.h"
#include "common/cm_readers.h"

#include "common/cm_bytes.h"
#include "common/cmodel.h"
#include "common/common.h"

namespace {

// Fills `world.objects` from the object override members. Each reader at the end picks a member, a
// level mode and a table slot. CM_ReadObjectData then checks the format and parses the two tables
// through one CM_Bytes cursor, so the second starts where the first stopped. A false from
// ReadValue or ReadMods ends the table parse and reaches CM_ReadObjectData, the only place that
// reports it and empties both tables.
constexpr uint32_t kFormatSets = 3;  // objects carry several sets, each with a flag
// Smallest object: two ids and one 4-byte count. Like the sizes below, it is a lower bound for
// checking counts, not the size of a real record.
constexpr size_t kObjectBytes = 12;
constexpr size_t kSetBytes = 8;
// Id, type, level, column and end marker take 20 bytes, and the shortest value, a single byte or
// an empty string's NUL, takes 1. Without level and column the minimum falls to 13.
constexpr size_t kModBytesWithLevels = 21;
constexpr size_t kModBytes = 13;

enum ObjectKind { kNoLevels = 0, kLevels = 1, kLevelsFromFormat2 = 2 };

// Object reader order, which is also the order of `world.objects`.
enum { kUnits, kItems, kAbilities, kDestructables, kBuffs, kUpgrades, kDoodads };

// The bytes are kept as stored and left uninterpreted, so a user of the modification needs
// `value_type` to know how to read them.
bool ReadValue(CM_Bytes &in, uint32_t type, std::vector<uint8_t> *value) {
    if (type > CM_MAX_MOD_VALUE_TYPE)
        return false;
    if (type <= 2) {
        value->resize(4);
        return in.Bytes(value->data(), 4);
    }
    if (type == 4 || type == 5) {
        value->resize(1);
        return in.Bytes(value->data(), 1);
    }
    std::string text;  // types 3 and 6..21: NUL-terminated inside the member
    if (!in.CString(&text))
        return false;
    // The NUL is put back so the value can be used as a C string; an empty string becomes one zero
    // byte.
    value->assign(text.begin(), text.end());
    value->push_back(0);
    return true;
}

bool ReadMods(CM_Bytes &in, bool withLevels, cm_object_t *object) {
    uint32_t count;
    if (!in.U32(&count))
        return false;
    // Dividing the bytes left avoids the overflow a multiplication could have: with 100 bytes left
    // and levels present, at most 4 modifications are accepted.
    if (count > in.Left() / (withLevels ? kModBytesWithLevels : kModBytes))
        return false;
    // The limit covers all sets of the object together, because they share `mods`. It equals the
    // largest uint16_t, so the narrowing into `mod_count` below loses nothing.
    if (uint64_t{object->mods.size()} + count > CM_MAX_OBJECT_MODS)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        cm_object_mod_t mod{};
        if (!in.U32(&mod.mod_id) || !in.U32(&mod.value_type))
            return false;
        if (withLevels && (!in.U32(&mod.level) || !in.U32(&mod.data_column)))
            return false;
        // The marker's value is not compared with anything; it is read to move the cursor to the
        // next modification.
        uint32_t endMarker;
        if (!ReadValue(in, mod.value_type, &mod.value) || !in.U32(&endMarker))
            return false;
        object->mods.push_back(std::move(mod));
        object->mod_count = static_cast<uint16_t>(object->mods.size());
    }
    return true;
}

void ReadObjectFile(mpq_archive_t *archive, const char *member, int kind, int table) {
    CM_ReadObjectData(archive, member, kind, &world.objects[table]);
}

}  // namespace

// Appends to `table` and leaves the objects parsed so far in it on failure, so the caller has to
// clear it.
bool CM_ReadObjectOverrides(CM_Bytes &in, uint32_t format, bool withLevels, std::vector<cm_object_t> *table) {
    uint32_t count;
    if (!in.U32(&count) || count > in.Left() / kObjectBytes || count >= CM_MAX_OBJECTS)
        return false;
    table->reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        table->emplace_back();
        cm_object_t &object = table->back();
        if (!in.U32(&object.base_id) || !in.U32(&object.new_id))
            return false;
        // Formats 1 and 2 store no set count or flag, just one list of modifications. In format 3
        // a count of 0 is valid and gives an object without modifications.
        uint32_t sets = 1;
        if (format == kFormatSets && (!in.U32(&sets) || sets > in.Left() / kSetBytes))
            return false;
        for (uint32_t s = 0; s < sets; ++s) {
            if (format == kFormatSets) {
                uint32_t flag;
                if (!in.U32(&flag))
                    return false;
                if (flag != 0) {
                    const uint32_t id = object.new_id ? object.new_id : object.base_id;
                    // Low byte first, so the id 0x30303068 is shown as h000.
                    const uint8_t raw[4] = {uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24)};
                    Com_Error(0, "CM_ReadObjectData: %.4s set %u has flag 0x%x; applying its modifications\n",
                              CM_PrintableBytes(raw, 4).c_str(), s, flag);
                }
            }
            if (!ReadMods(in, withLevels, &object))
                return false;
        }
    }
    return true;
}

// Swapping with an empty temporary gives the memory back, whereas clear() would keep the capacity.
void CM_VRFreeUnitOverrides(std::vector<cm_object_t> *table) { std::vector<cm_object_t>().swap(*table); }

void CM_ClearObjectOverrides(std::vector<cm_object_t> *table) { CM_VRFreeUnitOverrides(table); }

void CM_ReadObjectData(mpq_archive_t *archive, const char *member, int kind, cm_object_tables_t *tables) {
    std::vector<uint8_t> bytes;
    if (!CM_ReadMember(archive, member, &bytes))
        return;
    CM_Bytes in(bytes);
    uint32_t format;
    if (!in.U32(&format) || format < 1 || format > kFormatSets) {
        Com_Error(0, "CM_ReadObjectData: invalid or unsupported %s version\n", member);
        return;
    }
    // Units, for example, never carry levels, while doodads have 13-byte minimum records in format
    // 1 and 21-byte ones in formats 2 and 3. A wrong choice here would shift each field after the
    // value type.
    const bool withLevels = kind == kLevels || (kind == kLevelsFromFormat2 && format != 1);
    if (!CM_ReadObjectOverrides(in, format, withLevels, &tables->base) ||
        !CM_ReadObjectOverrides(in, format, withLevels, &tables->custom)) {
        Com_Error(0, "CM_ReadObjectData: malformed %s object overrides\n", member);
        CM_ClearObjectOverrides(&tables->base);
        CM_ClearObjectOverrides(&tables->custom);
    }
}

void CM_ReadUnits(mpq_archive_t *archive) { ReadObjectFile(archive, "vornmap.vru", kNoLevels, kUnits); }
void CM_ReadItems(mpq_archive_t *archive) { ReadObjectFile(archive, "vornmap.vrt", kNoLevels, kItems); }
void CM_ReadAbilities(mpq_archive_t *archive) { ReadObjectFile(archive, "vornmap.vra", kLevels, kAbilities); }
void CM_ReadDestructables(mpq_archive_t *archive) {
    ReadObjectFile(archive, "vornmap.vrb", kNoLevels, kDestructables);
}
void CM_ReadBuffs(mpq_archive_t *archive) { ReadObjectFile(archive, "vornmap.vrh", kNoLevels, kBuffs); }
void CM_ReadUpgrades(mpq_archive_t *archive) { ReadObjectFile(archive, "vornmap.vrq", kLevels, kUpgrades); }
void CM_ReadDoodadOverrides(mpq_archive_t *archive) {
    ReadObjectFile(archive, "vornmap.vrd", kLevelsFromFormat2, kDoodads);
}
