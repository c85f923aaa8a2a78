// Opens arbitrary bytes as an archive in memory and reads every member its listfile names,
// plus a nested path and a listfile find, in whole and in small pieces with seeks.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/mpq_archive.h"
#include "common/mpq_find.h"
#include "common/mpq_read.h"

namespace {

// Reads one member in three ways: from the start, in small pieces from the middle, and as a string
// near the end. Results are ignored, since damaged members may fail at any step.
void Drain(mpq_archive_t *a, const std::string &name) {
    mpq_file_t *f = nullptr;
    if (!SFileOpenFileEx(a, name.c_str(), 0, &f))
        return;
    const uint32_t size = SFileGetFileSize(f, nullptr);
    // The cap keeps a forged size from forcing a huge allocation; the extra byte makes reads of
    // smaller members ask past their end.
    std::vector<uint8_t> buf(std::min<uint32_t>(size, 1 << 20) + 1);
    uint32_t got = 0;
    SFileReadFile(f, buf.data(), uint32_t(buf.size()), &got);
    // Eight reads of 37 bytes cover 296, so a member under 592 bytes runs out on the way.
    SFileSetFilePointer(f, int32_t(size / 2), nullptr, 0);
    uint8_t small[37];
    for (int i = 0; i < 8; i++)
        SFileReadFile(f, small, sizeof(small), &got);
    // Counts from the end, so a member shorter than five bytes gets a target before its start.
    SFileSetFilePointer(f, -5, nullptr, 2);
    char *s = nullptr;
    SFileReadString(f, &s);
    free(s);
    SFileCloseFile(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 0xFFFFFFFF)
        return 0;
    mpq_archive_t *a = nullptr;
    if (!SFileOpenArchiveFromMemory(data, uint32_t(size), 0, &a))
        return 0;
    std::vector<std::string> names = {"(listfile)", "a", "maps\\a.vrx\\vornmap.vri"};
    mpq_file_t *list = nullptr;
    if (SFileOpenFileEx(a, "(listfile)", 0, &list)) {
        std::string text(std::min<uint32_t>(SFileGetFileSize(list, nullptr), 1 << 16), '\0');
        uint32_t got = 0;
        if (!text.empty())
            SFileReadFile(list, text.data(), uint32_t(text.size()), &got);
        text.resize(got);
        size_t start = 0;
        // The index runs one past the text so that a last line without a newline is kept. With
        // "a\r\nb", "a" is added at 1, the empty piece at 2 is skipped and "b" is added at 4.
        for (size_t i = 0; i <= text.size() && names.size() < 64; i++) {
            if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
                if (i > start)
                    names.push_back(text.substr(start, i - start));
                start = i + 1;
            }
        }
        SFileCloseFile(list);
    }
    mpq_find_data_t found;
    mpq_find_t *find = SFileFindFirstFile(a, "*", &found);
    for (int i = 0; find && i < 64 && SFileFindNextFile(find, &found); i++) {
    }
    SFileFindClose(find);
    for (const std::string &n : names)
        Drain(a, n);
    SFileCloseArchive(a);
    return 0;
}
