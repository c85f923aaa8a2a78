// Build placement checks for each footprint cell of the build cursor: blockers near the point, the
// terrain mask's bit, and the pathing test of the cursor's unbuildable (U) and required (R) masks.
// The bits mean what the game module's data says; only the tests are the engine's.
#include "client/cl_select.h"

#include <algorithm>
#include <cmath>

#include "client/cl_state.h"
#include "common/cmodel.h"

namespace {

constexpr float kBlockerRadiusSquared = 512.0f * 512.0f;
constexpr int32_t kCursorNeedsRoom = 0x4000;
constexpr int32_t kBlocker = 0x2000;
constexpr int32_t kHidden = 0x80;
constexpr uint32_t kMaskBit = 0x20;

}  // namespace

bool CL_BuildCursorBlocked(const float point[3]) {
    if (!cl.cursor_entity || !(cl.cursor_entity->flags & kCursorNeedsRoom))
        return false;
    for (uint32_t i = 0; i < cl.num_active_entities; ++i) {
        const centity_t &ce = cl.entities[cl.active_entities[i]];
        if (ce.serverframe != cl.frame.serverframe || !(ce.current.flags & kBlocker) || (ce.current.flags & kHidden))
            continue;
        const float dx = ce.current.origin[0] - point[0], dy = ce.current.origin[1] - point[1];
        if (dx * dx + dy * dy < kBlockerRadiusSquared)
            return true;
    }
    return false;
}

void CL_BuildModifyPathing(const float point[3], uint32_t *cell_flags) {
    const cl_terrain_mask_t &m = cl.terrain_mask;
    *cell_flags &= ~kMaskBit;
    if (!m.cells || m.width == 0 || m.height == 0 || !(m.cell_size > 0))
        return;
    const float fx = (point[0] - m.origin_x) / m.cell_size, fy = (point[1] - m.origin_y) / m.cell_size;
    if (!(fx >= 0 && fy >= 0 && fx <= static_cast<float>(m.width) && fy <= static_cast<float>(m.height)))
        return;
    const uint32_t x = std::min(static_cast<uint32_t>(fx), m.width - 1);
    const uint32_t y = std::min(static_cast<uint32_t>(fy), m.height - 1);
    if (m.cells[static_cast<size_t>(y) * m.width + x])
        *cell_flags |= kMaskBit;
}

bool CL_BuildPathingBlocked(const float point[3], uint32_t cell, uint32_t u, uint32_t r) {
    uint32_t forbidden = u & 0x7E;
    if ((u & 0x01) && (cell & 0x08) && !(cell & 0x04) && !(cell & 0x40) &&
        CM_GetWaterHeightAtPoint(point[0], point[1]) > CM_GetHeightAtPoint(point[0], point[1]))
        forbidden = u & 0x76;
    if (cell & forbidden)
        return true;
    const uint32_t m = r & 0x7F;
    const bool missing = (m & ~cell) != 0;
    if (u & 0x80) {
        if (cell & 0x02)
            return (cell & 0x40) || missing || (r & 0x80);
        return missing || (r & 0x80);
    }
    if (missing)
        return true;
    if (r & 0x80)
        return !(cell & 0x02) || !(cell & 0x40);
    return false;
}
