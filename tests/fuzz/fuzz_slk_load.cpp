// Arbitrary bytes as the UI sound sheet through Stb_SlkLoad with the kit schema: every row's
// texts and the rows are freed through the host, so a leak or a stray write shows.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "zomer.h"

namespace {

const uint8_t *input;
size_t input_size;

void *ReadInput(const char *, uint32_t *size) {
    void *copy = malloc(input_size + 1);
    memcpy(copy, input, input_size);
    *size = static_cast<uint32_t>(input_size);
    return copy;
}
void *Alloc(int size) { return calloc(1, size_t(size)); }
const sheet_host_t kHost = {ReadInput, free, Alloc, free};

struct row_t {
    char *name, *files, *directory;
    double volume;
};
const slk_column_t kSchema[] = {{"", 0, 3}, {"FileNames", 8, 3}, {"DirectoryBase", 16, 3}, {"Volume", 24, 1}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool initialised = false;
    if (!initialised) {
        initialised = true;
        FS_SetSheetHost(&kHost);
    }
    input = data;
    input_size = size;
    void *rows = nullptr;
    const int count = Stb_SlkLoad("UI\\SoundInfo\\UISounds.slk", kSchema, 4, int(sizeof(row_t)), &rows);
    row_t *r = static_cast<row_t *>(rows);
    for (int i = 0; i < count; ++i) {
        for (char *text : {r[i].name, r[i].files, r[i].directory})
            if (text) (void)strlen(text), free(text);
    }
    free(rows);
    return 0;
}
