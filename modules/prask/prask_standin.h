// What the recording renderer stand-in exports beside R_GetAPI: its call log and the answers tests
// script. Only tests and benchmarks use this; the program knows only the 64-slot record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {

// One logged call: the frame it fell in (R_BeginFrame calls so far), its slot and its text,
// e.g. "R_Init(640, 480)".
struct prask_call_t {
    uint32_t frame;
    int32_t slot;
    char text[240];
};

size_t PraskStandin_LogSize();
const prask_call_t *PraskStandin_LogEntry(size_t index);
// Empties the log, the counts, the file and model tables and the scripted answers; handles stay as
// they are.
void PraskStandin_Reset();
// Counts only: calls are counted per slot but neither logged nor dumped (benchmarks).
void PraskStandin_SetCountsOnly(bool on);
uint64_t PraskStandin_CallCount(int slot);
uint32_t PraskStandin_Frame();
uint32_t PraskStandin_LiveHandles();
uint32_t PraskStandin_DoubleFrees();

// Registrations succeed for these names (image size for R_GetImageSize) besides files the engine finds.
void PraskStandin_AddFile(const char *name, uint32_t width, uint32_t height);
// A scripted model: registering the name succeeds, R_ModelInfo reports the counts, and sequences
// "#0".."#<sequences - 1>" last sequence_ms each and pose as "#<n>@<fraction 0..1>".
void PraskStandin_AddModel(const char *name, uint32_t sequences, uint32_t cameras, uint32_t sequence_ms);
void PraskStandin_SetCursorAnswer(bool drawn);
void PraskStandin_SetTerrainHeight(float height);
// R_PickEntity answers entity (0: nothing is picked).
void PraskStandin_SetPick(uint32_t entity);
// R_TraceGround and R_TracePanPlane cut this ray with z = 0; a ray that never reaches it (also the
// unset, zero direction) fails.
void PraskStandin_SetRay(const float origin[3], const float direction[3]);
// R_MinimapToWorld answers this world point for every pixel (null: nothing is on the minimap),
// unless a minimap rectangle is set (below).
void PraskStandin_SetMinimapPoint(const float *point);
// R_BoxSelect answers these entity numbers, at most as many as the caller's maximum.
void PraskStandin_SetBoxContents(const uint32_t *numbers, size_t count);
// A minimap over the window pixels (x, y, width, height) showing the world rectangle (x0, y0) at its
// top-left corner to (x1, y1) at its bottom-right: R_MinimapToWorld and R_WorldToMinimap map
// between them linearly and fail outside. Null (or an empty rectangle) takes the minimap away.
void PraskStandin_SetMinimap(const float pixels[4], const float world[4]);
}

// Test helpers over the log.
namespace prask {

inline std::vector<prask_call_t> Calls() {
    std::vector<prask_call_t> out;
    const size_t n = PraskStandin_LogSize();
    out.reserve(n);
    for (size_t i = 0; i < n; ++i)
        out.push_back(*PraskStandin_LogEntry(i));
    return out;
}

// Texts of the calls to one slot, in order.
inline std::vector<std::string> Texts(int slot) {
    std::vector<std::string> out;
    for (size_t i = 0, n = PraskStandin_LogSize(); i < n; ++i)
        if (PraskStandin_LogEntry(i)->slot == slot)
            out.emplace_back(PraskStandin_LogEntry(i)->text);
    return out;
}

}  // namespace prask
