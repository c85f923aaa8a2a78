// In-process view fixture: the headless client bound to the recording renderer, put straight into
// a match (active, world loaded) with entities written into cl by hand and a test clock.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/cl_screen.h"
#include "client/cl_services.h"
#include "client/cl_state.h"
#include "client/cl_tent.h"
#include "client/cl_view.h"
#include "client/client.h"
#include "common/cvar.h"
#include "modules/prask/prask_standin.h"
#include "tests/support/headless_client.h"

inline uint32_t &TestTicks() {
    static uint32_t ticks = 1000;
    return ticks;
}
inline uint32_t TestClock() { return TestTicks(); }

class ViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartHeadlessClientOnce(); }
    void SetUp() override {
        CL_ClearState();
        V_ResetView();
        SCR_ResetCounters();
        V_SetInputHooks(nullptr);
        V_SetBuildHooks(nullptr);
        SCR_SetHooks(nullptr);
        CL_SetTickSource(TestClock);
        TestTicks() = 1000;
        for (const char *name : {"paused", "r_norefresh", "r_stats", "cl_debug_entities"})
            Cvar_Set(name, "0");
        cls.state = ca_active;
        cls.key_dest = key_game;
        cls.plaque_time = 0;
        cl_world_loaded = true;
        cl.time = 1000;
        cl.frame.valid = true;
        cl.frame.servertime = 1000;
        SetCamera(&cl.refdef.view);
        SetCamera(&cl.refdef.previous_view);
        PraskStandin_Reset();
    }
    void TearDown() override {
        // Handles written by hand are not the renderer's: forget them rather than free them.
        memset(cl.model_draw, 0, sizeof(cl.model_draw));
        memset(cl.image_draw, 0, sizeof(cl.image_draw));
        memset(cl.font_draw, 0, sizeof(cl.font_draw));
        cl.order_marker = 0;
        CL_SetTickSource(nullptr);
        cl_world_loaded = false;
        cls.state = ca_disconnected;
        CL_ClearState();
    }
    static void SetCamera(refview_t *v) {
        *v = {};
        v->angles[0] = -34;
        v->distance = 1650;
        v->fov = 70;
        v->znear = 100;
        v->zfar = 5000;
    }
    // An active entity with a model at the origin, its previous state equal to the current one.
    static entity_state_t &Spawn(int number, int16_t model = 1) {
        centity_t &ce = cl.entities[number];
        ce.current = {};
        ce.current.number = number;
        ce.current.model = model;
        ce.current.scale = 1;
        ce.previous = ce.current;
        CL_AddActiveEntity(number);
        return ce.current;
    }
    static void Settle(int number) { cl.entities[number].previous = cl.entities[number].current; }
    static void SetConfigString(int index, const char *text) {
        snprintf(cl.configstrings[index], MAX_QPATH_CS, "%s", text);
    }
    static const refentity_t *Find(uint32_t number) {
        for (uint32_t i = 0; i < view_state.num_entities; ++i)
            if (view_state.entities[i].number == number)
                return &view_state.entities[i];
        return nullptr;
    }
};
