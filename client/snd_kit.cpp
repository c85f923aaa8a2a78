// Interface sound kits from the game's UI sound sheet: named kits of up to ten files, one chosen
// at random each time a kit plays, found by name through a 256-bucket hash.
#include "client/snd_local.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "zomer.h"

// Builds a table of interface sounds from a sheet and plays them by index or by name.
// S_LoadUISoundsSlk fills the kits and links each into a hash chain; both play calls end in
// PlayKit, which has S_LoadKit draw one file and starts it without a position. Kits borrow their
// names and directories from the loaded rows but own their file copies, so S_FreeKits releases
// kits and rows together. Loading calls it first, so a reload starts from an empty table.
int (*s_kit_random)() = rand;

namespace {

struct slk_sound_row_t {
    char *name;
    char *files;
    char *directory;
    double volume;
};
// Three 8-byte pointers and a double make 32 bytes, matching the schema's offsets 0, 8, 16 and 24;
// a target with 4-byte pointers fails here.
static_assert(sizeof(slk_sound_row_t) == 32);

const slk_column_t s_slk_sound_schema[] = {
    {"", 0, 3}, {"FileNames", 8, 3}, {"DirectoryBase", 16, 3}, {"Volume", 24, 1}};

// Links are stored one too high, so zeroed memory already means an empty chain.
struct kit_node_t {
    int kit;
    int next;  // node index + 1, 0 = end
};

slk_sound_row_t *kit_rows;
int kit_row_count;
sound_kit_t *kits;  // MAX_SOUND_KITS, index 0 unused
int kit_count;      // the next kit index is kit_count + 1
kit_node_t *kit_nodes;
int kit_buckets[256];  // node index + 1
char last_unknown[64];

// Folds case because KitByName compares without it; otherwise equal names could land in different
// buckets. For "a" and "A" alike, (5 * 33 + 97) % 256 gives 6.
int KitHash(const char *name) {
    uint32_t h = 5;
    for (const char *p = name; *p; ++p)
        h = (h * 33 + uint32_t(tolower(static_cast<unsigned char>(*p)))) % 256;
    return int(h);
}

// The caller owns the copy, which is null when memory runs out.
char *CopyText(const char *text, size_t length) {
    char *copy = static_cast<char *>(malloc(length + 1));
    if (copy) {
        memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

sound_kit_t *KitByName(const char *name) {
    if (!kits || !name)
        return nullptr;
    // New kits are linked at the front of a chain, so of two kits with the same name the later row
    // is found.
    for (int node = kit_buckets[KitHash(name)]; node; node = kit_nodes[node - 1].next) {
        sound_kit_t *kit = &kits[kit_nodes[node - 1].kit];
        if (strcasecmp(kit->name, name) == 0)
            return kit;
    }
    return nullptr;
}

void PlayKit(sound_kit_t *kit) {
    sound_data_t *data = S_LoadKit(kit);
    if (data)
        S_StartSound(data, kit->volume > 0 ? kit->volume : 1.0f, nullptr, false, 0, 1, 0, nullptr,
                     SOUND_GROUP_INTERFACE);
}

}  // namespace

void S_LoadUISoundsSlk() {
    S_FreeKits();
    void *rows = nullptr;
    const int count = Stb_SlkLoad("UI\\SoundInfo\\UISounds.slk", s_slk_sound_schema,
                                  int(sizeof(s_slk_sound_schema) / sizeof(s_slk_sound_schema[0])),
                                  int(sizeof(slk_sound_row_t)), &rows);
    kit_rows = static_cast<slk_sound_row_t *>(rows);
    // The count is trusted only when rows came back, since S_FreeKits walks that many.
    kit_row_count = kit_rows ? count : 0;
    kits = static_cast<sound_kit_t *>(calloc(MAX_SOUND_KITS, sizeof(sound_kit_t)));
    kit_nodes = static_cast<kit_node_t *>(calloc(MAX_SOUND_KITS, sizeof(kit_node_t)));
    if (!kits || !kit_nodes) {
        S_FreeKits();
        return;
    }
    // Indices stop at MAX_SOUND_KITS - 1, the last slot of the table.
    for (int r = 0; r < kit_row_count && kit_count + 1 < MAX_SOUND_KITS; ++r) {
        const slk_sound_row_t &row = kit_rows[r];
        // A skipped row uses up no index, so a kit's index can be lower than its row's position.
        if (!row.name || !row.name[0] || !row.files || !row.files[0])
            continue;
        const int index = ++kit_count;
        sound_kit_t &kit = kits[index];
        kit.index = index;
        kit.name = row.name;
        kit.directory = row.directory ? row.directory : const_cast<char *>("");
        // Trims the row's own text in place, since S_LoadKit adds its own backslash. The shared ""
        // has length zero and is never written to.
        for (size_t n = strlen(kit.directory); n > 0 && (kit.directory[n - 1] == '\\' || kit.directory[n - 1] == '/');)
            kit.directory[--n] = '\0';
        int files = 0;
        for (const char *p = row.files; *p && files < SOUND_KIT_FILES;) {
            const char *end = strchr(p, ',');
            const size_t length = end ? size_t(end - p) : strlen(p);
            // Empty pieces are dropped, so "a.wav,,b.wav" fills two slots; names past the tenth
            // are ignored.
            if (length > 0)
                kit.files[files++] = CopyText(p, length);
            p = end ? end + 1 : p + length;
        }
        // Maps 0..127 to 0..1, so 64 gives about 0.5. Values outside the range are clamped.
        kit.volume = float(std::clamp(row.volume / 127.0, 0.0, 1.0));
        kit.registration = s.registration_sequence;
        const int bucket = KitHash(kit.name);
        // The old head becomes this node's next. If kit 5 joins a bucket holding kit 1, node 4
        // becomes {5, 1} and the bucket becomes 5.
        kit_nodes[index - 1] = {index, kit_buckets[bucket]};
        kit_buckets[bucket] = index;
    }
}

void S_LoadSoundEntries() { S_LoadUISoundsSlk(); }

// Also cleans up a half-finished load, as free accepts null. The file copies must go before the
// table that points to them.
void S_FreeKits() {
    if (kits) {
        for (int i = 1; i <= kit_count; ++i)
            for (char *&file : kits[i].files) {
                free(file);
                file = nullptr;
            }
    }
    free(kits);
    free(kit_nodes);
    kits = nullptr;
    kit_nodes = nullptr;
    kit_count = 0;
    // Old entries would otherwise lead KitByName to nodes that are gone.
    memset(kit_buckets, 0, sizeof(kit_buckets));
    for (int r = 0; r < kit_row_count; ++r) {
        MemFree(kit_rows[r].name);
        MemFree(kit_rows[r].files);
        MemFree(kit_rows[r].directory);
    }
    MemFree(kit_rows);
    kit_rows = nullptr;
    kit_row_count = 0;
    last_unknown[0] = '\0';
}

sound_data_t *S_LoadKit(sound_kit_t *kit) {
    if (!kit)
        return nullptr;
    int count = 0;
    while (count < SOUND_KIT_FILES && kit->files[count] && kit->files[count][0])
        ++count;
    if (count == 0)
        return nullptr;
    // The random source must not return a negative number, since the remainder would then index
    // before the array.
    const char *file = kit->files[s_kit_random() % count];
    char path[MAX_SFX_PATH];
    // A directory that starts with '(' is treated as none, and the file name is used alone.
    if (kit->directory && kit->directory[0] && kit->directory[0] != '(')
        snprintf(path, sizeof(path), "%s\\%s", kit->directory, file);
    else
        snprintf(path, sizeof(path), "%s", file);
    return S_LoadSoundPath(path);
}

const sound_kit_t *S_KitByName(const char *name) { return KitByName(name); }

// Unused slots hold index 0 from calloc, so the comparison refuses them as well as numbers out of
// range.
void S_PlaySound(int index) {
    if (!s.initialised || !kits || index < 1 || index >= MAX_SOUND_KITS || kits[index].index != index)
        return;
    kits[index].registration = s.registration_sequence;
    PlayKit(&kits[index]);
}

void S_PlaySoundByName(const char *name) {
    if (!s.initialised || !name)
        return;
    sound_kit_t *kit = KitByName(name);
    if (!kit) {
        // Only the latest unknown name is remembered, so a repeated one warns once. Comparing 63
        // characters matches what the buffer can hold; a longer name would otherwise warn every
        // time.
        if (strncmp(last_unknown, name, sizeof(last_unknown) - 1) != 0) {
            fprintf(stderr, "[sound] warning: no sound kit named '%s'\n", name);
            snprintf(last_unknown, sizeof(last_unknown), "%s", name);
        }
        return;
    }
    PlayKit(kit);
}
