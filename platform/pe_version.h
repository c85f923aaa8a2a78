// The version resource of a game executable, read from the file's bytes.
// No system version library exists here, so the resource block is found by its key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct pe_version_t {
    uint16_t file[4];     // major, minor, patch, build
    uint16_t product[4];
};

// Finds the first well-formed "VS_VERSION_INFO" block in the bytes and reads its fixed
// file information; false when there is none.
bool PE_ReadVersion(std::span<const uint8_t> bytes, pe_version_t *out);
