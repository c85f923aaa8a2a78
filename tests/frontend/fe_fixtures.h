// Builders of synthetic installation folders and game executables for the front end's tests.
// Archives only need their headers here, so they are header bytes in sparse files.
#pragma once

#include "common/mpq_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fe_test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "qlm-fe-XXXXXX").string();
        if (!mkdtemp(pattern.data())) abort();
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const fs::path &path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    fs::path path_;
};

inline void PutU32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

inline void PutU16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

inline void WriteBytes(const fs::path &path, const std::vector<uint8_t> &bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

inline void WriteText(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file of file_size bytes (sparse) holding an MPQ header at offset that declares
// archive_size bytes.
inline void WriteMpqHeader(const fs::path &path, uint32_t offset, uint32_t archive_size,
                           uint64_t file_size) {
    std::vector<uint8_t> head(offset + 32, 0);
    PutU32(head, offset, 0x1A51504D);
    PutU32(head, offset + 4, 32);
    PutU32(head, offset + 8, archive_size);
    if (head.size() > file_size) head.resize(file_size);
    WriteBytes(path, head);
    if (truncate(path.c_str(), off_t(file_size)) != 0) abort();
}

// A real archive made with the project's writer, after prefix_length bytes of other data.
inline void WriteMpq(const fs::path &path, uint32_t prefix_length = 0) {
    fs::create_directories(path.parent_path());
    std::vector<uint8_t> prefix(prefix_length, 0x5A);
    mpq_archive_t *archive = nullptr;
    if (!SFileCreateArchiveWithPrefix(path.c_str(), prefix.data(), prefix_length, 4, &archive))
        abort();
    const char text[] = "fixture member";
    if (!SFileAddFileFromBuffer(archive, "readme.txt", text, sizeof text - 1) ||
        !SFileCloseArchive(archive))
        abort();
}

inline constexpr uint32_t kMB = 1u << 20;

// A tiny PE32+ executable whose resource section holds one version resource.
inline std::vector<uint8_t> BuildExecutable(uint32_t file_ms, uint32_t file_ls, uint32_t prod_ms,
                                            uint32_t prod_ls) {
    // The VS_VERSIONINFO block: header words, key, padding, fixed info.
    std::vector<uint8_t> info;
    const char *key = "VS_VERSION_INFO";
    PutU16(info, 2, 52);
    PutU16(info, 4, 0);
    for (int i = 0; key[i]; ++i) PutU16(info, 6 + 2 * i, uint16_t(key[i]));
    PutU16(info, 36, 0);
    info.resize(40, 0);  // value on a 4-byte boundary
    PutU32(info, 40, 0xFEEF04BD);
    PutU32(info, 44, 0x00010000);
    PutU32(info, 48, file_ms);
    PutU32(info, 52, file_ls);
    PutU32(info, 56, prod_ms);
    PutU32(info, 60, prod_ls);
    info.resize(40 + 52, 0);
    PutU16(info, 0, uint16_t(info.size()));

    constexpr uint32_t kSectionRva = 0x1000, kFileAlign = 0x200, kRawOffset = 0x200;
    // Resource tree: type 16 (version) -> id 1 -> language 0x409 -> data entry -> block.
    std::vector<uint8_t> rsrc(0x60, 0);
    auto dir = [&](size_t at, uint32_t id, uint32_t target, bool leaf) {
        PutU16(rsrc, at + 14, 1);  // one id entry
        PutU32(rsrc, at + 16, id);
        PutU32(rsrc, at + 20, leaf ? target : (target | 0x80000000u));
    };
    dir(0x00, 16, 0x18, false);
    dir(0x18, 1, 0x30, false);
    dir(0x30, 0x409, 0x48, true);
    PutU32(rsrc, 0x48, kSectionRva + 0x60);
    PutU32(rsrc, 0x4C, uint32_t(info.size()));
    rsrc.insert(rsrc.end(), info.begin(), info.end());
    const uint32_t raw_size = (uint32_t(rsrc.size()) + kFileAlign - 1) & ~(kFileAlign - 1);

    std::vector<uint8_t> pe(kRawOffset, 0);
    pe[0] = 'M';
    pe[1] = 'Z';
    PutU32(pe, 0x3C, 0x40);
    PutU32(pe, 0x40, 0x00004550);  // "PE\0\0"
    const size_t coff = 0x44, opt = coff + 20;
    PutU16(pe, coff, 0x8664);
    PutU16(pe, coff + 2, 1);
    PutU16(pe, coff + 16, 240);
    PutU16(pe, coff + 18, 0x0022);
    PutU16(pe, opt, 0x20B);
    PutU32(pe, opt + 32, 0x1000);       // section alignment
    PutU32(pe, opt + 36, kFileAlign);
    PutU32(pe, opt + 56, kSectionRva + 0x1000);  // size of image
    PutU32(pe, opt + 60, kRawOffset);   // size of headers
    PutU32(pe, opt + 108, 16);          // data directories
    PutU32(pe, opt + 112 + 2 * 8, kSectionRva);
    PutU32(pe, opt + 112 + 2 * 8 + 4, uint32_t(rsrc.size()));
    const size_t sect = opt + 240;
    for (int i = 0; i < 5; ++i) pe[sect + i] = uint8_t(".rsrc"[i]);
    PutU32(pe, sect + 8, uint32_t(rsrc.size()));
    PutU32(pe, sect + 12, kSectionRva);
    PutU32(pe, sect + 16, raw_size);
    PutU32(pe, sect + 20, kRawOffset);
    PutU32(pe, sect + 36, 0x40000040);  // initialised data, readable
    pe.insert(pe.end(), rsrc.begin(), rsrc.end());
    pe.resize(kRawOffset + raw_size, 0);
    return pe;
}

// Versions as the resource stores them: major.minor in one u32, patch.build in the other.
inline uint32_t Hi(uint16_t a, uint16_t b) { return uint32_t(a) << 16 | b; }

}  // namespace fe_test
