// The headless client put into a match for the view benchmarks: the recording renderer counting
// calls only, a world, an active connection and a camera over the origin.
#pragma once

#include <cstring>

#include "client/cl_services.h"
#include "client/cl_state.h"
#include "client/cl_view.h"
#include "common/cvar.h"
#include "modules/prask/prask_standin.h"
#include "tests/support/headless_client.h"

inline void ViewBenchBegin() {
    StartHeadlessClientOnce();
    PraskStandin_SetCountsOnly(true);
    CL_ClearState();
    V_ResetView();
    cls.state = ca_active;
    cl_world_loaded = true;
    cl.frame.valid = true;
    cl.frame.servertime = 1000;
    cl.time = 1000;
    for (refview_t *v : {&cl.refdef.view, &cl.refdef.previous_view}) {
        v->angles[0] = -34;
        v->distance = 1650;
        v->fov = 70;
        v->znear = 100;
        v->zfar = 5000;
    }
    Cvar_Set("paused", "0");
}

// Handles written by hand are forgotten, not freed.
inline void ViewBenchEnd() {
    cl_world_loaded = false;
    cls.state = ca_disconnected;
    memset(cl.model_draw, 0, sizeof(cl.model_draw));
    memset(cl.font_draw, 0, sizeof(cl.font_draw));
    cl.order_marker = 0;
    CL_ClearState();
    PraskStandin_SetCountsOnly(false);
}
