// Selection and orders: +select clicks and boxes, same-type selection, +smart, +attack, and the
// client's copy of the selection. Every order is a string command the game module interprets;
// world points are sent as integers and a point that is not finite is no order at all.
#include "client/cl_select.h"

#include <SDL.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/cl_input.h"
#include "client/cl_services.h"
#include "client/cl_state.h"
#include "client/cl_view.h"
#include "client/client.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"

// Turns button presses and releases into text commands for the game and keeps cl.selection in step
// with what was sent. A down handler only records the press; the matching up handler decides what
// it meant and sends the order, so input.armed, cl.select_box.active and smart_click_active carry
// state between the two and a release without its press does nothing. A select release goes to
// SelectClick or SelectBox by the size of the dragged box, and the renderer's pick, ground trace
// and box query supply entities and world points. Presses that carry a gamepad key number are
// offered to CL_GamepadRole first.
uint8_t smart_click_active;

namespace {

constexpr float kBoxClickPixels = 10;       // |width| + |height| below this is a click
constexpr uint32_t kSameTypeDoubleMs = 499;  // a second click within this is a double click
constexpr int kFirstGamepadKey = 205, kLastGamepadKey = 252;

// Null until GatherWorldView first succeeds in allocating it, then reused, so callers must gather
// before reading it.
uint32_t *same_type_candidates;  // kept between uses

bool ShiftHeld() { return (SDL_GetModState() & KMOD_SHIFT) != 0; }
bool CtrlHeld() { return (SDL_GetModState() & KMOD_CTRL) != 0; }
const char *Queue(bool queue) { return queue ? " queue" : ""; }

// A world coordinate as the order's integer: false when it is not finite; far values clamped.
bool WorldInt(float v, int32_t *out) {
    if (!std::isfinite(v))
        return false;
    // Drops the fraction toward zero, so -3.7 becomes -3. The range test is done in double because
    // casting an out-of-range value to int32_t is undefined.
    const double d = std::trunc(static_cast<double>(v));
    *out = d >= 2147483647.0 ? INT32_MAX : d <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(d);
    return true;
}

// Stops at the first bad coordinate, so x and y may be unset when this returns false.
bool WorldPoint(const float point[3], int32_t *x, int32_t *y) { return WorldInt(point[0], x) && WorldInt(point[1], y); }

// The entity under a window pixel, or 0 for none, which is also the answer while the renderer or
// its pick call is missing.
uint32_t Pick(float x, float y) {
    uint32_t entity = 0;
    if (!cl_renderer_ready || !re.R_PickEntity ||
        !re.R_PickEntity(CL_InputView(), static_cast<int>(x), static_cast<int>(y), &entity))
        return 0;
    return entity;
}

// Callers may read out only when this returns true.
bool TraceGround(float x, float y, float out[3]) {
    return cl_renderer_ready && re.R_TraceGround &&
           re.R_TraceGround(CL_InputView(), static_cast<int>(x), static_cast<int>(y), out);
}

bool WithinClick(float dx, float dy) {
    // Compares squared lengths: with a threshold of 10, a move of (6, 8) gives 100 and is still a
    // click, while (8, 8) gives 128 and is not.
    const float t = Cvar_Value("cl_click_threshold", 10);
    return dx * dx + dy * dy <= t * t;
}

// Entity 0 can't match a later click, because SelectClick returns before its double-click test
// when nothing was picked.
void ForgetLastClick() {
    input.last_click_entity = 0;
    input.last_click_time = 0;
}

// A gamepad key number as the button's first argument, or 0.
int GamepadKeyArgument() {
    if (Cmd_Argc() < 2)
        return 0;
    // Text that is not a number yields 0 from atoi, which falls outside the key range and so
    // counts as no gamepad key.
    const int key = atoi(Cmd_Argv(1));
    return key >= kFirstGamepadKey && key <= kLastGamepadKey ? key : 0;
}

// The event time comes from the button's second argument when there is one, otherwise from the
// clock now.
uint32_t ArgumentTime() { return Cmd_Argc() > 2 ? static_cast<uint32_t>(strtoul(Cmd_Argv(2), nullptr, 10)) : CL_Ticks(); }

void SendPoint(const float point[3], bool queue) {
    int32_t x, y;
    if (!WorldPoint(point, &x, &y))
        return;
    char text[64];
    snprintf(text, sizeof(text), "point %d %d%s", x, y, Queue(queue));
    CL_ClientCommand(text);
}

void SetLocalSelection(uint32_t entity) {
    cl.selection[0] = static_cast<int32_t>(entity);
    cl.selection_count = 1;
}

// Every entity in the world view: the last view's rectangle in window pixels, top edge first.
int GatherWorldView() {
    if (!cl_renderer_ready || !re.R_BoxSelect || !re.R_GetWindowSize)
        return 0;
    if (!same_type_candidates) {
        same_type_candidates = static_cast<uint32_t *>(malloc(sizeof(uint32_t) * CL_SAME_TYPE_CANDIDATES));
        if (!same_type_candidates)
            return 0;
    }
    // The window size arrives packed: width in the low 32 bits, height in the high 32.
    const uint64_t size = re.R_GetWindowSize();
    const float w = static_cast<float>(static_cast<uint32_t>(size));
    const float h = static_cast<float>(static_cast<uint32_t>(size >> 32));
    const float *r = cl.refdef.world_rect;
    // world_rect holds fractions measured from the bottom, so y is flipped here. In a 1600 x 1000
    // window {0, 0.2, 1, 0.8} becomes left 0, top 0, right 1600, bottom 800.
    const float rect[4] = {r[0] * w, (1 - r[1] - r[3]) * h, (r[0] + r[2]) * w, (1 - r[1]) * h};
    const int n = re.R_BoxSelect(CL_InputView(), rect, CL_SAME_TYPE_CANDIDATES, same_type_candidates);
    // The count is clamped so that callers never read past the candidate buffer.
    return n < 0 ? 0 : n > CL_SAME_TYPE_CANDIDATES ? CL_SAME_TYPE_CANDIDATES : n;
}

void SelectClick(bool queue) {
    // Uses the press point, not the release point, so small drift during the click doesn't change
    // the target.
    const float x = cl.select_box.origin[0], y = cl.select_box.origin[1];
    float ground[3];
    // While this bit is set a click sends a ground point and never picks an entity or touches the
    // selection.
    if (cl.frame.ps.stats[28] & 2) {
        if (TraceGround(x, y, ground))
            SendPoint(ground, queue);
        else
            ForgetLastClick();
        return;
    }
    const uint32_t entity = Pick(x, y);
    if (!entity) {
        if (TraceGround(x, y, ground))
            SendPoint(ground, queue);
        ForgetLastClick();
        return;
    }
    char text[1024];
    // A shift click is never a same-type click; it goes out as a plain select with the queue
    // suffix.
    const bool same_type_mode = Cvar_Integer("cl_same_type_select", 0) != 0 && !queue;
    if (same_type_mode) {
        // Both times are cl.time: a click at 1000 pairs with one on the same entity at 1499 but
        // not at 1500.
        const bool again = input.last_click_entity == static_cast<int32_t>(entity) &&
                           cl.time - input.last_click_time <= kSameTypeDoubleMs;
        if (CtrlHeld() || again) {
            const int candidates = GatherWorldView();  // allocates the candidate buffer on first use
            // Must be built after the gather, since it copies the buffer pointer, which is null
            // before the first allocation.
            const same_type_request_t request{entity, same_type_candidates, candidates,
                                              text,   sizeof(text),         CL_SelectionLimit()};
            if (CL_GameBuildSameTypeSelection(&request))
                CL_ClientCommand(text);
        } else {
            snprintf(text, sizeof(text), "select %d", static_cast<int32_t>(entity));
            CL_ClientCommand(text);
        }
    } else {
        snprintf(text, sizeof(text), "select %d%s", static_cast<int32_t>(entity), Queue(queue));
        CL_ClientCommand(text);
    }
    SetLocalSelection(entity);
    if (queue && !same_type_mode) {
        ForgetLastClick();
    } else {
        // The expanding click is remembered too, so a third quick click on the entity expands
        // again.
        input.last_click_entity = static_cast<int32_t>(entity);
        input.last_click_time = cl.time;
    }
}

void SelectBox(bool queue) {
    ForgetLastClick();
    if (!cl_renderer_ready || !re.R_BoxSelect)
        return;
    const cl_select_box_t &b = cl.select_box;
    // Dragging left or up gives negative sizes, so the corners are sorted: origin (300, 200) with
    // size (-100, 50) becomes 200, 200, 300, 250.
    const float x1 = b.origin[0] + b.size[0], y1 = b.origin[1] + b.size[1];
    const float rect[4] = {std::fmin(b.origin[0], x1), std::fmin(b.origin[1], y1), std::fmax(b.origin[0], x1),
                           std::fmax(b.origin[1], y1)};
    uint32_t found[CL_SELECTION_SEND_MAX];
    int results = re.R_BoxSelect(CL_InputView(), rect, CL_SELECTION_SEND_MAX, found);
    // A box around nothing leaves the selection as it was and sends no command.
    if (results <= 0)
        return;
    const int n = results > CL_SELECTION_SEND_MAX ? CL_SELECTION_SEND_MAX : results;
    int32_t list[CL_SELECTION_SEND_MAX];
    int count = 0;
    // With shift the current selection goes first, so new finds are what gets cut at 63: with 60
    // selected and 5 new ones, only 3 are added.
    if (queue) {
        for (uint32_t i = 0; i < cl.selection_count && count < CL_SELECTION_SEND_MAX; ++i)
            list[count++] = cl.selection[i];
    }
    for (int i = 0; i < n && count < CL_SELECTION_SEND_MAX; ++i) {
        const int32_t e = static_cast<int32_t>(found[i]);
        bool present = false;
        // Skips entities already in the list, which with shift includes those selected before.
        for (int j = 0; j < count && !present; ++j)
            present = list[j] == e;
        if (!present)
            list[count++] = e;
    }
    CL_ApplySelectionCandidates(list, count);
}

// Has static storage, so the pointer given to the view by CL_InitSelection stays valid for the
// whole run.
constexpr cl_build_hooks_t kBuildHooks{CL_BuildCursorBlocked, CL_BuildModifyPathing, CL_BuildPathingBlocked};

}  // namespace

// Result is within 1 to MAX_SELECTION. A limit of 1 also switches the select button to single
// picks without a box.
int CL_SelectionLimit() {
    const int limit = Cvar_Integer("cl_selection_limit", MAX_SELECTION);
    return limit <= 0 ? 1 : limit > MAX_SELECTION ? MAX_SELECTION : limit;
}

// Sends up to 63 ids but keeps only the selection limit locally: 20 candidates under a limit of 12
// send 20 and store 12.
void CL_ApplySelectionCandidates(const int32_t *entities, int count) {
    const int n = count < 0 ? 0 : count > CL_SELECTION_SEND_MAX ? CL_SELECTION_SEND_MAX : count;
    // Room enough for the longest text: 63 ids of at most 12 characters each, with the space, plus
    // "select" make 762.
    char text[1024] = "select";
    size_t len = strlen(text);
    // An empty list is sent as "select 0", and the local count below becomes 0.
    if (n == 0)
        snprintf(text + len, sizeof(text) - len, " 0");
    for (int i = 0; i < n; ++i)
        len += static_cast<size_t>(snprintf(text + len, sizeof(text) - len, " %d", entities[i]));
    CL_ClientCommand(text);
    const int keep = n < CL_SelectionLimit() ? n : CL_SelectionLimit();
    for (int i = 0; i < keep; ++i)
        cl.selection[i] = entities[i];
    cl.selection_count = static_cast<uint32_t>(keep);
}

// Clipping before the send keeps the command and the local copy equal, unlike the candidates call
// alone.
void CL_ApplySelection(const int32_t *entities, int count) {
    CL_ApplySelectionCandidates(entities, count < CL_SelectionLimit() ? count : CL_SelectionLimit());
}

bool CL_GameBuildSameTypeSelection(const same_type_request_t *r) {
    if (!Cvar_Integer("cl_same_type_select", 0) || !r || !r->text || r->size <= 1)
        return false;
    const size_t size = static_cast<size_t>(r->size);
    int len = snprintf(r->text, size, "select %u sametype", r->picked);
    if (len < 0 || static_cast<size_t>(len) >= size)
        return true;
    // The picked number is range-checked because it indexes cl.entities directly.
    const int32_t picked_class =
        r->picked < static_cast<uint32_t>(MAX_EDICTS) ? cl.entities[r->picked].current.class_id : 0;
    // At most 61 others are added, whatever the limit.
    const int most = r->limit < 62 ? r->limit : 61;
    int added = 0;
    for (int i = 0; i < r->count && r->candidates && added < most; ++i) {
        const uint32_t e = r->candidates[i];
        // Numbers above 32767 would index past cl.entities.
        if (e == 0 || e == r->picked || e > 32767 || cl.entities[e].current.class_id != picked_class)
            continue;
        char piece[16];
        const int plen = snprintf(piece, sizeof(piece), " %u", e);
        // Keeps 12 bytes spare; the first id that does not fit ends the list.
        if (static_cast<size_t>(len + plen) + 12 > size)
            break;
        // The extra byte copies the terminator, so the text is a whole string after each id.
        memcpy(r->text + len, piece, static_cast<size_t>(plen) + 1);
        len += plen;
        ++added;
    }
    return true;
}

const char *CL_GameOrderQueueReleaseCommand() { return "orderqueuerelease"; }

void CL_SelectionBoxMotion(float x, float y) {
    if (!cl.select_box.active)
        return;
    // Signed offsets from the press point; SelectBox sorts the corners later.
    cl.select_box.size[0] = x - cl.select_box.origin[0];
    cl.select_box.size[1] = y - cl.select_box.origin[1];
    SCR_LayoutClampSelectionRect(&cl.select_box);
}

void CL_ClearSelectionBox() { cl.select_box = {}; }
// A release after this sends no smart order until there is a new press.
void CL_ClearSmartPress() { smart_click_active = 0; }

void IN_SelectDown_f() {
    const int pad = GamepadKeyArgument();
    // A pad press the role does not take falls through and is handled like a mouse press.
    if (pad && CL_GamepadRole(0, true, pad, ArgumentTime()))
        return;
    input.press[0] = mouse.x;
    input.press[1] = mouse.y;
    // Cleared before the checks, so a press refused below can't be completed by its release.
    input.armed = 0;
    if (!CL_GameplayInputReady()) {
        ForgetLastClick();
        CL_ClearSelectionBox();
        return;
    }
    if (CL_TryMinimapClick(mouse.x, mouse.y))
        return;
    if (CL_MouseOverGameplayUI()) {
        ForgetLastClick();
        return;
    }
    input.armed = 1;
    // With a limit of 1 no box is opened, and IN_SelectUp_f relies on input.armed instead.
    if (CL_SelectionLimit() > 1)
        cl.select_box = {1, {mouse.x, mouse.y}, {0, 0}};
}

void IN_SelectUp_f() {
    const int pad = GamepadKeyArgument();
    if (pad && CL_GamepadRole(0, false, pad, ArgumentTime()))
        return;
    const bool was_armed = input.armed != 0;
    // Cleared ahead of the early returns so that no stale press survives; was_armed keeps the
    // answer.
    input.armed = 0;
    minimap_drag_active = 0;
    if (CL_SelectionLimit() == 1) {
        if (!was_armed || !CL_GameplayInputReady() || CL_MouseOverGameplayUI())
            return;
        // While looking, the look movement must also stay within the click threshold, or the
        // release selects nothing.
        if (!WithinClick(mouse.x - input.press[0], mouse.y - input.press[1]) ||
            (input.look && !WithinClick(input.look_delta[0], input.look_delta[1])))
            return;
        const int32_t entity = static_cast<int32_t>(Pick(mouse.x, mouse.y));
        // A click on nothing clears the selection here, whereas SelectClick sends a ground point.
        CL_ApplySelectionCandidates(&entity, entity ? 1 : 0);
        return;
    }
    if (!CL_GameplayInputReady()) {
        CL_ClearSelectionBox();
        return;
    }
    if (!cl.select_box.active)
        return;
    // Only the flag is cleared; SelectClick and SelectBox still read the origin and size.
    cl.select_box.active = 0;
    const bool queue = ShiftHeld();
    // A drag of 5 by 4 sums to 9 and is a click; 5 by 5 reaches 10 and is a box.
    if (std::fabs(cl.select_box.size[0]) + std::fabs(cl.select_box.size[1]) < kBoxClickPixels)
        SelectClick(queue);
    else
        SelectBox(queue);
}

void IN_SmartDown_f() {
    // Unlike select, a pad key ends here whether or not the role takes it.
    if (const int pad = GamepadKeyArgument()) {
        CL_GamepadRole(2, true, pad, ArgumentTime());
        return;
    }
    smart_click_active = CL_GameplayInputReady();
}

void IN_SmartUp_f() {
    if (const int pad = GamepadKeyArgument()) {
        CL_GamepadRole(2, false, pad, ArgumentTime());
        return;
    }
    if (!CL_GameplayInputReady() || !smart_click_active) {
        smart_click_active = 0;
        return;
    }
    smart_click_active = 0;
    const char *queue = Queue(ShiftHeld());
    char text[96];
    float point[3];
    int32_t x, y;
    // The minimap is asked before the interface test below, so its point is ordered even where the
    // pointer counts as over the interface.
    if (cl_renderer_ready && re.R_MinimapToWorld &&
        re.R_MinimapToWorld(static_cast<int>(mouse.x), static_cast<int>(mouse.y), point)) {
        if (!WorldPoint(point, &x, &y))
            return;
        snprintf(text, sizeof(text), "smartpoint %d %d%s", x, y, queue);
        CL_ClientCommand(text);
        return;
    }
    if (CL_MouseOverGameplayUI())
        return;
    const uint32_t entity = Pick(mouse.x, mouse.y);
    const bool hit = TraceGround(mouse.x, mouse.y, point);
    // A hit that is not finite drops the whole order, even when an entity was picked.
    if (hit && !WorldPoint(point, &x, &y))
        return;
    if (entity && hit)
        snprintf(text, sizeof(text), "smart %d %d %d%s", static_cast<int32_t>(entity), x, y, queue);
    else if (entity)
        snprintf(text, sizeof(text), "smart %d%s", static_cast<int32_t>(entity), queue);
    else if (hit)
        snprintf(text, sizeof(text), "smartpoint %d %d%s", x, y, queue);
    else
        return;
    CL_ClientCommand(text);
}

void IN_AttackDown_f() {
    input.armed = CL_GameplayInputReady() && !CL_MouseOverGameplayUI();
    input.press[0] = mouse.x;
    input.press[1] = mouse.y;
}

// Needs an entity under the pointer; a click on bare ground sends nothing.
void IN_AttackUp_f() {
    const bool was_armed = input.armed != 0;
    input.armed = 0;
    if (!was_armed || !CL_GameplayInputReady() || CL_MouseOverGameplayUI() ||
        !WithinClick(mouse.x - input.press[0], mouse.y - input.press[1]))
        return;
    if (const uint32_t entity = Pick(mouse.x, mouse.y)) {
        char text[32];
        snprintf(text, sizeof(text), "attack %u", entity);
        CL_ClientCommand(text);
    }
}

// press is left untouched when no box is active.
bool CL_SelectBoxHeld(float press[2]) {
    if (!cl.select_box.active)
        return false;
    press[0] = cl.select_box.origin[0];
    press[1] = cl.select_box.origin[1];
    return true;
}

void CL_InitSelection() { V_SetBuildHooks(&kBuildHooks); }
