// Console variables: the store with its recursive lock, the set/list/alias/archive commands,
// configuration files, and the cvars the engine core registers first.
#pragma once

#include "common/rlock.h"

#include <cstdint>
#include <cstdio>

inline constexpr uint32_t CVAR_ARCHIVE = 1;  // written by writeconfig as a "seta" line
inline constexpr uint32_t CVAR_UI = 2;       // interface widgets may bind it

struct cvar_t {
    cvar_t *next;
    char *name;
    char *string;
    float value;
    int32_t integer;
    uint32_t flags;
    uint8_t modified;
    const char *help;  // the caller's string, not copied
};

extern recursive_lock_t cvar_lock;
extern cvar_t *cvar_vars;  // newest registration first

cvar_t *Cvar_FindVar(const char *name);  // callers hold cvar_lock
bool Cvar_NameIsValid(const char *name);
cvar_t *Cvar_Get(const char *name, const char *default_value, uint32_t flags);
cvar_t *Cvar_GetD(const char *name, const char *default_value, uint32_t flags, const char *help);
cvar_t *Cvar_Set(const char *name, const char *value);
void Cvar_SetValue(const char *name, float value);
const char *Cvar_String(const char *name, const char *default_value);
float Cvar_Value(const char *name, float default_value);
int Cvar_Integer(const char *name, int default_value);
uint32_t Cvar_Flags(const char *name);
void Cvar_Describe(const char *name, const char *help);
void Cvar_ForEachVariable(void (*fn)(const char *name, void *user), void *user);
uint32_t Cvar_CompleteVariable(const char *prefix, char *out, uint32_t size, bool print);
bool Cvar_Command();
void Cvar_SetConcurrent(bool on);
void Cvar_ReleaseRetired();
bool Cvar_LoadConfig(const char *path);
// A value between double quotes with \" and \\ escaped, as the tokeniser reads it back.
bool Cvar_WriteQuoted(FILE *f, const char *value);
bool Cvar_WriteConfig(const char *path);  // true when the file was written and put in place
// Deletes the temporaries that writers of the file named by `config` left when they died.
void Cvar_SweepConfigTemps();
void Cvar_EndConfig();
void Cvar_Init();

// Shorthands for the common reads with an empty or zero default.
inline const char *Cvar_VariableString(const char *name) { return Cvar_String(name, ""); }
inline float Cvar_VariableValue(const char *name) { return Cvar_Value(name, 0.0f); }
inline int Cvar_VariableInteger(const char *name) { return Cvar_Integer(name, 0); }

// Reading of a value as the cvar keeps it: the leading number, 0 without one; the integer is
// the float truncated toward zero and clamped to the 32-bit range (NaN reads as 0).
void Cvar_ParseReadings(const char *text, float *value, int32_t *integer);

// Test seam: replaces rename(2) for the final step of writeconfig.
void Cvar_SetRenameHook(int (*rename_fn)(const char *from, const char *to));
