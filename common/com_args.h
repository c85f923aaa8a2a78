// The process's command line: the argument table and the passes that read it at start-up.
// Early passes set cvars; the late pass queues every "+command" line in the command buffer.
#pragma once

inline constexpr int MAX_NUM_ARGVS = 64;
inline constexpr int MAX_ARG_CHARS = 1024;  // an argument this long or longer is stored empty

void COM_InitArgv(int argc, char **argv);
int COM_Argc();
const char *COM_Argv(int i);
void COM_ClearArgv(int i);
// The stored table itself (COM_Argc entries, then a null), for readers that take an argv.
char **COM_ArgvTable();

// Every pass reads the stored table, so an argument past the 64th is seen by none of them.
bool Cvar_ApplyDashArg(int *index, const char *name);
bool Cvar_ApplyBooleanCommandLineFlag(const char *word);
void Cvar_ApplyConfigCommandLine();
void Cvar_ApplyCommandLine();
void Cbuf_AddEarlyCommands(bool clear);
bool Cbuf_AddLateCommands();
