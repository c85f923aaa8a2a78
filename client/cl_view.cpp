// The view of the match handed to the renderer once per drawn frame: camera, light, entities,
// build cursor, scene fog and colour, view blend.
#include "client/cl_view.h"

#include <cmath>
#include <cstring>

view_state_t view_state;
int32_t cursor_decal_slot = -1;
uint32_t lastTime;
const float lightAngles[3] = {-40, 0, 60};

namespace {

cl_view_input_t input_hooks;
cl_build_hooks_t build_hooks;

}  // namespace

void V_SetInputHooks(const cl_view_input_t *hooks) { input_hooks = hooks ? *hooks : cl_view_input_t{}; }
void V_SetBuildHooks(const cl_build_hooks_t *hooks) { build_hooks = hooks ? *hooks : cl_build_hooks_t{}; }

void CL_ViewPointer(float out[2]) {
    out[0] = out[1] = 0;
    if (input_hooks.pointer)
        input_hooks.pointer(out);
}
bool CL_ViewSelectBox(float press[2]) { return input_hooks.select_box && input_hooks.select_box(press); }
bool CL_ViewOverInterface() { return input_hooks.over_interface && input_hooks.over_interface(); }
bool CL_ViewGameplayReady() { return input_hooks.gameplay_ready && input_hooks.gameplay_ready(); }
bool CL_ViewCursorTaken() { return input_hooks.cursor_taken && input_hooks.cursor_taken(); }
void CL_ViewScroll(int32_t out[2]) {
    out[0] = out[1] = 0;
    if (input_hooks.scroll)
        input_hooks.scroll(out);
}

bool CL_GameBuildCursorBlocked(const float point[3]) {
    return build_hooks.cursor_blocked && build_hooks.cursor_blocked(point);
}
void CL_GameModifyBuildPathing(const float point[3], uint32_t *cell_flags) {
    if (build_hooks.modify_pathing)
        build_hooks.modify_pathing(point, cell_flags);
}
bool CL_GameBuildPathingBlocked(const float point[3], uint32_t cell_flags, uint32_t unbuildable_mask,
                                uint32_t required_mask) {
    return build_hooks.pathing_blocked &&
           build_hooks.pathing_blocked(point, cell_flags, unbuildable_mask, required_mask);
}
