// Selection tests' set-up: the input fixture with the renderer stand-in scripted (picked entity,
// ground ray, minimap point, box contents), modifiers held through SDL's state, and entities.
#pragma once

#include "tests/input/input_fixture.h"

#include <numeric>

#include "client/cl_select.h"
#include "modules/prask/prask_standin.h"

class SelectTest : public InputTest {
protected:
    void SetUp() override {
        InputTest::SetUp();
        PraskStandin_Reset();
        SDL_SetModState(KMOD_NONE);
        cl.selection_count = 0;
        cl.select_box = {};
        cl.time = 50000;
        CL_ControlGroupsReset();
        Cvar_Set("cl_selection_limit", "64");
        Cvar_Set("cl_same_type_select", "0");
    }
    void TearDown() override {
        SDL_SetModState(KMOD_NONE);
        PraskStandin_Reset();
        for (int n : touched_)
            cl.entities[n] = {};
        Cvar_Set("cl_selection_limit", "64");
        InputTest::TearDown();
    }
    // The ground under every pixel is (x, y, 0).
    static void Ground(float x, float y) {
        const float origin[3] = {x, y, 10}, down[3] = {0, 0, -1};
        PraskStandin_SetRay(origin, down);
    }
    static void NoGround() {
        const float origin[3] = {0, 0, 10}, up[3] = {0, 0, 1};
        PraskStandin_SetRay(origin, up);
    }
    static void Box(const std::vector<uint32_t> &numbers) { PraskStandin_SetBoxContents(numbers.data(), numbers.size()); }
    static std::vector<uint32_t> Range(uint32_t first, uint32_t count) {
        std::vector<uint32_t> out(count);
        std::iota(out.begin(), out.end(), first);
        return out;
    }
    // An entity that qualifies for the camera focus and the hover.
    void Living(int number, int32_t class_id = 1, float x = 0, float y = 0) {
        touched_.push_back(number);
        entity_state_t &s = cl.entities[number].current;
        s = {};
        s.number = number;
        s.class_id = class_id;
        s.model = 2;
        s.stats[1] = 1;
        s.origin[0] = x;
        s.origin[1] = y;
    }
    // +select at (x, y), the pointer moved by (w, h), -select.
    static void Drag(float x, float y, float w, float h) {
        Pass({Motion(static_cast<int>(x), static_cast<int>(y))});
        Cmd_ExecuteString("+select");
        Pass({Motion(static_cast<int>(x + w), static_cast<int>(y + h))});
        Cmd_ExecuteString("-select");
    }
    static std::string Ids(uint32_t first, uint32_t count) {
        std::string out;
        for (uint32_t i = 0; i < count; ++i)
            out += " " + std::to_string(first + i);
        return out;
    }
    std::vector<int> touched_;
};
