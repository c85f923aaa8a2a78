// Sheet module stand-in: the SLK reader. The subset: "ID" first, "C" cells with X (column), Y
// (row, kept from the previous cell when left out) and K (a quoted text or a number), "E" last;
// other records are skipped. Row 1 names the columns, column 1 holds each row's key.
//
// A schema column is filled from the sheet column of the same name (case-blind); a schema column
// with an empty name takes the row key. Texts (type 3) are allocated with the host's allocator,
// numbers (type 1) are doubles. An unreadable or malformed sheet gives no rows and one stderr line.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

#include "zomer.h"

namespace {

constexpr long kMaxRows = 65536;
constexpr long kMaxColumns = 1024;

struct cell_t {
    std::string text;
    bool quoted;
};

using sheet_t = std::map<std::pair<long, long>, cell_t>;  // (row, column)

bool ReadNumber(const std::string &field, long *out) {
    if (field.size() < 2)
        return false;
    char *end = nullptr;
    errno = 0;
    const long v = strtol(field.c_str() + 1, &end, 10);
    if (errno || *end || end == field.c_str() + 1)
        return false;
    *out = v;
    return true;
}

// One record's fields split at ';' (a quoted K value may hold ';').
std::vector<std::string> Fields(const std::string &line) {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (char c : line) {
        if (c == '"')
            quoted = !quoted;
        if (c == ';' && !quoted) {
            fields.push_back(field);
            field.clear();
            continue;
        }
        field += c;
    }
    fields.push_back(field);
    return fields;
}

// Parses the text into cells; false when it is not a sheet of the subset.
bool ParseSheet(const char *text, sheet_t *sheet, const char **why) {
    const char *p = text;
    bool first = true, ended = false;
    long row = 0;
    while (*p && !ended) {
        const char *end = p;
        while (*end && *end != '\n' && *end != '\r')
            ++end;
        const std::string line(p, size_t(end - p));
        p = end;
        while (*p == '\n' || *p == '\r')
            ++p;
        if (line.empty())
            continue;
        const std::vector<std::string> fields = Fields(line);
        if (first) {
            if (fields[0] != "ID") {
                *why = "no ID record first";
                return false;
            }
            first = false;
            continue;
        }
        if (fields[0] == "E") {
            ended = true;
            continue;
        }
        if (fields[0] != "C")
            continue;
        long column = 0;
        const std::string *value = nullptr;
        for (size_t i = 1; i < fields.size(); i++) {
            const std::string &f = fields[i];
            if (f.empty())
                continue;
            if ((f[0] == 'X' && !ReadNumber(f, &column)) || (f[0] == 'Y' && !ReadNumber(f, &row))) {
                *why = "bad cell position";
                return false;
            }
            if (f[0] == 'K')
                value = &f;
        }
        if (column < 1 || column > kMaxColumns || row < 1 || row > kMaxRows) {
            *why = "cell outside the sheet";
            return false;
        }
        if (!value)
            continue;  // a cell of format only
        cell_t cell{value->substr(1), false};
        if (!cell.text.empty() && cell.text[0] == '"') {
            if (cell.text.size() < 2 || cell.text.back() != '"') {
                *why = "unterminated text";
                return false;
            }
            cell.text = cell.text.substr(1, cell.text.size() - 2);
            cell.quoted = true;
        }
        (*sheet)[{row, column}] = std::move(cell);
    }
    if (first || !ended) {
        *why = first ? "empty" : "no E record";
        return false;
    }
    return true;
}

}  // namespace

extern "C" int Stb_SlkLoad(const char *path, const slk_column_t *schema, int columns, int row_size, void **rows) {
    if (rows)
        *rows = nullptr;
    const sheet_host_t *host = FS_SheetHost();
    if (!rows || !schema || columns <= 0 || row_size <= 0 || !host)
        return 0;
    for (int i = 0; i < columns; i++) {
        const int width = schema[i].type == 1 ? int(sizeof(double)) : int(sizeof(char *));
        if (schema[i].offset < 0 || schema[i].offset + width > row_size || (schema[i].type != 1 && schema[i].type != 3))
            return 0;
    }
    char *text = FS_ReadFileIntoString(path);
    if (!text) {
        fprintf(stderr, "Stb_SlkLoad: cannot read %s\n", path ? path : "");
        return 0;
    }
    sheet_t sheet;
    const char *why = "";
    const bool ok = ParseSheet(text, &sheet, &why);
    FS_FreeString(text);
    if (!ok) {
        fprintf(stderr, "Stb_SlkLoad: %s is not a readable sheet (%s)\n", path, why);
        return 0;
    }

    // Sheet column of each schema column: 1 for the key, 0 when the sheet has no such column.
    std::vector<long> source(size_t(columns), 0);
    long last_row = 1;
    for (const auto &[at, cell] : sheet) {
        last_row = std::max(last_row, at.first);
        if (at.first != 1)
            continue;
        for (int i = 0; i < columns; i++)
            if (schema[i].name && schema[i].name[0] && strcasecmp(schema[i].name, cell.text.c_str()) == 0)
                source[size_t(i)] = at.second;
    }
    for (int i = 0; i < columns; i++)
        if (!schema[i].name || !schema[i].name[0])
            source[size_t(i)] = 1;
    const long count = last_row - 1;
    if (count <= 0 || count > INT_MAX / row_size)
        return 0;
    auto *out = static_cast<uint8_t *>(host->Alloc(int(count * row_size)));
    if (!out)
        return 0;
    for (long r = 0; r < count; r++) {
        uint8_t *row = out + r * row_size;
        for (int i = 0; i < columns; i++) {
            if (!source[size_t(i)])
                continue;
            const auto found = sheet.find({r + 2, source[size_t(i)]});
            if (found == sheet.end())
                continue;
            const std::string &value = found->second.text;
            if (schema[i].type == 1) {
                const double number = found->second.quoted ? 0 : strtod(value.c_str(), nullptr);
                memcpy(row + schema[i].offset, &number, sizeof(number));
            } else {
                char *copy = static_cast<char *>(host->Alloc(int(value.size()) + 1));
                if (copy)
                    memcpy(copy, value.data(), value.size());
                memcpy(row + schema[i].offset, &copy, sizeof(copy));
            }
        }
    }
    *rows = out;
    return int(count);
}
