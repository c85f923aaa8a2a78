// Zoom, minimap and touch tests' set-up: the input tests' active client with an 800x600 window,
// a top-down ground under the pointer that moves with the camera, layout hooks that record what
// the layouts are offered and say where a frame lies, and crafted finger events.
#pragma once

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "client/cl_minimap.h"
#include "client/cl_touch.h"
#include "client/cl_zoom.h"
#include "common/cmodel.h"
#include "tests/input/input_fixture.h"

namespace minimap_test {

constexpr int kWidth = 800, kHeight = 600;

inline uint64_t WindowSize() { return kWidth | (uint64_t{kHeight} << 32); }

// The ground under pixel (x, y) of a camera looking straight down, one world unit per pixel.
inline bool TraceTopDown(const refdef_t *view, int x, int y, float out[3]) {
    out[0] = view->view.origin[0] + static_cast<float>(x - kWidth / 2);
    out[1] = view->view.origin[1] + static_cast<float>(kHeight / 2 - y);
    out[2] = 0;
    return true;
}

// What the layouts were offered: kind 0 motion, 1 press, 2 release (detail = button).
struct offered_t {
    int kind;
    int x, y;
    int detail;
    bool operator==(const offered_t &) const = default;
};
inline std::ostream &operator<<(std::ostream &os, const offered_t &o) {
    return os << "{" << o.kind << ", " << o.x << ", " << o.y << ", " << o.detail << "}";
}
inline std::vector<offered_t> &Offered() {
    static std::vector<offered_t> list;
    return list;
}
inline bool &FrameEverywhere() {
    static bool over = false;
    return over;
}
inline bool RecordLayout(const layout_mouse_event_t *e) {
    Offered().push_back({e->kind, static_cast<int>(e->x), static_cast<int>(e->y), e->detail});
    return false;
}
inline bool LayoutHit(float, float) { return FrameEverywhere(); }

constexpr int64_t kScreen = 1, kOtherScreen = 2, kTouchPad = 3;
inline bool DirectUnlessPad(int64_t device) { return device != kTouchPad; }

// A finger event at window pixels (x, y) of the 800x600 window, at ms.
inline SDL_Event Finger(uint32_t type, int64_t finger, float x, float y, uint32_t ms, int64_t device = kScreen) {
    SDL_Event e{};
    e.type = type;
    e.tfinger.timestamp = ms;
    e.tfinger.touchId = device;
    e.tfinger.fingerId = finger;
    e.tfinger.x = x / kWidth;
    e.tfinger.y = y / kHeight;
    return e;
}
inline SDL_Event Down(int64_t f, float x, float y, uint32_t ms, int64_t device = kScreen) {
    return Finger(SDL_FINGERDOWN, f, x, y, ms, device);
}
inline SDL_Event Move(int64_t f, float x, float y, uint32_t ms, int64_t device = kScreen) {
    return Finger(SDL_FINGERMOTION, f, x, y, ms, device);
}
inline SDL_Event Up(int64_t f, float x, float y, uint32_t ms, int64_t device = kScreen) {
    return Finger(SDL_FINGERUP, f, x, y, ms, device);
}

}  // namespace minimap_test

class MinimapTest : public InputTest {
protected:
    void SetUp() override {
        InputTest::SetUp();
        re.R_GetWindowSize = minimap_test::WindowSize;
        re.R_PointOnTerrain = nullptr;
        re.R_TraceGround = minimap_test::TraceTopDown;
        static const cl_input_hooks_t hooks{nullptr, minimap_test::RecordLayout, minimap_test::LayoutHit, nullptr,
                                            nullptr};
        CL_SetInputHooks(&hooks);
        CL_SetTouchDirectTest(minimap_test::DirectUnlessPad);
        minimap_test::Offered().clear();
        minimap_test::FrameEverywhere() = false;
        CL_TouchClear();
        CL_ClearMinimap();
        world.info.format_version = 0;
        world.info.flags = 0;
        cl.time = 50000;
        cl.frame.ps.stats[28] = 0;
        cl.refdef.view.distance = 2000;
        cl.refdef.view.origin[0] = 1000;
        cl.refdef.view.origin[1] = 1000;
    }
    void TearDown() override {
        CL_SetTouchDirectTest(nullptr);
        CL_TouchClear();
        CL_ClearMinimap();
        world.info.format_version = 0;
        world.info.flags = 0;
        cl.frame.ps.stats[28] = 0;
        Cvar_Set("zoom_speed", "1.0");
        Cvar_Set("cl_touch_pinch_sensitivity", "0.3");
        InputTest::TearDown();
    }
    static std::vector<float> Distances() {
        std::vector<float> out;
        for (const client_input_t &v : SentInputs(INPUT_VIEW))
            out.push_back(v.values[3]);
        return out;
    }
    static std::vector<std::pair<float, float>> Cameras() {
        std::vector<std::pair<float, float>> out;
        for (const client_input_t &c : SentInputs(INPUT_CAMERA))
            out.emplace_back(c.values[0], c.values[1]);
        return out;
    }
    using points_t = std::vector<std::pair<float, float>>;
};
