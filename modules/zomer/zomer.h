// Sheet module (libzomer): the parts the engine calls, bound by name.
// The engine gives it a host record so whole-file reads go through the engine's search path.
#pragma once

#include <cstdint>

extern "C" {

// Host record, slot order fixed: read a whole file, free it, allocate (zero-filled), free.
struct sheet_host_t {
    void *(*ReadFile)(const char *name, uint32_t *size);
    void (*FreeFile)(void *buffer);
    void *(*Alloc)(int size);
    void (*Free)(void *ptr);
};

void FS_SetSheetHost(const sheet_host_t *host);
const sheet_host_t *FS_SheetHost();  // null until a complete record is set

// Whole text of a file through the host's reader, NUL-terminated, or null when nothing was read.
// The text is allocated with the host's allocator; release it with FS_FreeString.
char *FS_ReadFileIntoString(const char *path);
void FS_FreeString(char *text);

// Token reader state: start it zeroed with text pointing at the input.
struct parser_state_t {
    const char *text;
    uint32_t pos;
    int32_t error;  // set on an unterminated quoted token; the text should then be ignored
};

// Reads the next token (white space separated, "..." quoted with \" and \\ escapes, "//" comments)
// into out, cut to size - 1 characters. 1 when a token was read, 0 at the end or on error.
int ParserGetToken(parser_state_t *state, char *out, uint32_t size);

// One column of a sheet read: the column's name, where its value goes in a row, and its type
// (1 number as a double, 3 text as a pointer allocated by the host's allocator; a missing cell
// leaves the row's zeros). An empty name takes the row key, the sheet's first column.
struct slk_column_t {
    const char *name;
    int32_t offset;
    int32_t type;
};

// Reads the SLK sheet at path into rows of row_size bytes laid out by the schema; the rows are
// allocated with the host's allocator and handed to *rows. Answers the row count, 0 when nothing
// was read (then *rows is null).
int Stb_SlkLoad(const char *path, const slk_column_t *schema, int columns, int row_size, void **rows);
}
