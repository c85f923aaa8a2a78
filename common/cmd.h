// Console commands, the shared argument table and the command buffer.
// Text from configs, the command line, the console and bindings flows through Cbuf_* into Cmd_ExecuteString.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int MAX_STRING_TOKENS = 64;        // arguments kept per line
inline constexpr int MAX_TOKEN_CHARS = 1024;        // 1023 characters and a NUL
inline constexpr uint32_t CMD_TEXT_SIZE = 131072;   // command buffer and defer buffer
inline constexpr uint32_t MAX_CMD_LINE = 1023;      // longest line Cbuf_Execute runs
inline constexpr int CMD_EXECS_PER_RUN = 256;       // execs one outermost Cbuf_Execute runs

using xcommand_t = void (*)();

struct cmd_function_t {
    cmd_function_t *next;
    const char *name;  // the caller's string: it must outlive the registration
    xcommand_t handler;
};

extern cmd_function_t *cmd_functions;  // newest registration first
extern const char *current_command;    // the line being executed
extern int cmd_wait;                   // Cbuf_Execute calls still to skip
extern uint32_t cmd_defer_size;        // set to 0 to drop the deferred text of a canceled load

void Cmd_AddCommand(const char *name, xcommand_t handler);
void Cmd_RemoveCommand(const char *name);
bool Cmd_Exists(const char *name);
void Cmd_ForEachCommand(void (*fn)(const char *name, void *user), void *user);
uint32_t Cmd_CompleteCommand(const char *prefix, char *out, uint32_t size, bool print);
// Common prefix of names, compared without case; keeps the first name's letters. out holds 1024.
void Cmd_CommonPrefix(char *common, const char *name, bool first);
// name begins with prefix, ASCII letters compared without case (completion of commands and cvars).
bool Cmd_PrefixMatches(const char *name, const char *prefix);
// White space as the tokeniser splits on it; a cvar name may hold none of it.
inline bool Cmd_IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int Cmd_Argc();
const char *Cmd_Argv(int i);
char *Cmd_ArgsFrom(int start);
void Cmd_TokenizeString(const char *line);
void Cmd_ExecuteString(const char *line);
void Cmd_ForwardToServer(const char *line);

void Cbuf_Init();
void Cbuf_AddText(const char *text);
void Cbuf_InsertText(const char *text);
// A configuration file's text: appended like Cbuf_AddText, but text beyond the buffer's free
// room waits behind it and moves in, in whole lines, as the buffer drains.
void Cbuf_AddFileText(const char *text, size_t len);
// Counts one exec in the running Cbuf_Execute; false (with one line per pass) past the bound.
bool Cbuf_ExecAllowed(const char *name);
void Cbuf_Execute();
void Cbuf_CopyToDefer();
void Cbuf_InsertFromDefer();
void Cbuf_ClearDefer();
uint32_t Cbuf_PendingSize();  // bytes waiting in the command buffer

// Registers "wait" and "cmdlist" and empties the buffers (first step of start-up's command setup).
void Cmd_Init();
