// Lines of "rejoin.txt" into CL_RejoinParseLine: any bytes, cut at the first NUL. A line taken
// must hold two ids of exactly 16 lowercase hexadecimal digits and fields without tabs.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "client/cl_rejoin.h"

namespace {

const std::regex kId("[0-9a-f]{16}");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string line(reinterpret_cast<const char *>(data), size);
    rejoin_t t;
    if (!CL_RejoinParseLine(line.c_str(), &t))
        return 0;
    if (!std::regex_match(t.game, kId) || !std::regex_match(t.token, kId) || !t.address[0] || !t.name[0] || !t.map[0] ||
        strchr(t.address, '\t') || strchr(t.name, '\t') || strchr(t.map, '\t') || strpbrk(t.map, "\r\n"))
        abort();
    return 0;
}
