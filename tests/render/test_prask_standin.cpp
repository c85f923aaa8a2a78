// The recording renderer stand-in bound through R_GetAPI: slot order, the log, registrations and
// handles, per-frame draw counts, scripted answers, omitted slots and the counts-only mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "modules/prask/prask.h"
#include "modules/prask/prask_standin.h"

namespace {

// The engine's file reader as the renderer sees it: only "found.mdx" exists.
uint32_t FakeRead(const char *name, void **buffer) {
    // The three letters and the terminator fill the array exactly; it is static so that the
    // pointer handed out stays valid after the return.
    static char bytes[4] = "mdx";
    // Any other name gets 0xFFFFFFFF and leaves *buffer untouched.
    if (strcmp(name, "found.mdx") != 0)
        return 0xFFFFFFFF;
    *buffer = bytes;
    // The length leaves out the terminator.
    return 3;
}
void FakeFree(void *) {}

// Fills in the two file callbacks and leaves every other import null through the empty braces. The
// table comes back by value, so a test can bind a second one without changing the fixture's.
refexport_t Bind() {
    refimport_t ri{};
    ri.FS_ReadFileQ3 = FakeRead;
    ri.FS_FreeFile = FakeFree;
    return R_GetAPI(ri);
}

// Each test gets a newly bound table, but the log, counters and scripted answers sit behind the
// PraskStandin functions and outlive it, so SetUp resets them separately. It binds first and
// resets last, so the test starts after anything that binding may have recorded.
class PraskTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        // An inherited omit list would leave empty slots that the tests call.
        unsetenv("PRASK_STANDIN_OMIT");
        unsetenv("PRASK_STANDIN_DUMP");
    }
    void SetUp() override {
        re = Bind();
        PraskStandin_SetCountsOnly(false);
        PraskStandin_Reset();
    }
    refexport_t re{};
};

TEST_F(PraskTest, EverySlotIsFilledAndAnswersAtItsPosition) {
    // Reads the record as a plain array of pointers. This holds while refexport_t consists of
    // function pointers alone, in slot order; a field of another size would shift every index
    // after it.
    const void *const *slots = reinterpret_cast<const void *const *>(&re);
    for (int i = 0; i < 64; ++i)
        EXPECT_NE(slots[i], nullptr) << "slot " << i;

    // Each call through the record's named fields must be logged under that field's position.
    const float rect[4] = {1, 2, 3, 4}, two[2] = {0, 0}, point[3] = {0, 0, 0};
    float out3[3];
    int viewport[4];
    uint32_t u = 0;
    refdef_t view{};
    // Capture must begin before the first place keeper runs, because the keepers report on stderr.
    testing::internal::CaptureStderr();
    // Commas run the calls from left to right, so the nth call must become log entry n. This line
    // covers slots 0 to 4, the next one 5 to 8, and so on up to 63. Moving, adding or dropping a
    // call breaks the comparison below, even if the table itself is right.
    re.R_Init(640, 480), re.R_Shutdown(), re.R_LoadWorld("m"), re.R_SetLoadingScene("t"), re.R_RenderFrame(&view);
    re.R_RegisterImage("x"), re.R_DrawStretchRaw(nullptr), re.R_RegisterModel("x"), re.R_RegisterFont("f", 12);
    re.R_GetWindowSize(), re.R_GetViewport(viewport), re.R_SetCanvas(rect), re.R_DrawCallCount(), re.R_SetMode(1, 1);
    re.R_SetWindowState(1), re.R_GetWindowState(), re.R_SetWindowCaption(nullptr), re.R_WindowChanged();
    re.R_GetImageSize(0), re.R_FreeImage(0), re.R_FreeModel(0), re.R_BeginFrame(), re.R_EndFrame();
    re.R_TakeScreenshot(), re.place_keeper_24(), re.R_DrawString(0, 0, "s"), re.R_DrawChar(0, 0, 'a', 1);
    re.R_DrawFill(rect, 0), re.R_DrawSelectionBox(rect, 0), re.R_DrawCircle(two, 1, 0), re.R_DrawCircleFill(two, 1, 0);
    re.R_DrawRadialSector(two, two, 3, 0), re.place_keeper_32(), re.R_DrawImage(0, rect, rect, 0);
    re.R_DrawImageRecord(nullptr), re.R_DrawBackdrop(nullptr, 0), re.R_DrawMinimap(rect, nullptr);
    re.place_keeper_37(), re.R_DrawSprite(0, "stand", nullptr), re.R_DrawCursor(nullptr);
    re.R_PoseModel(0, "walk", nullptr), re.R_SequenceDuration(0, "#1", &u), re.R_DrawText(nullptr);
    re.R_MeasureText(nullptr, nullptr, nullptr), re.R_ModelInfo(0, nullptr), re.R_EntityAnchor(nullptr, out3);
    re.place_keeper_46(), re.R_ReleaseCamera(1), re.place_keeper_48(), re.R_TerrainHeight(0, 0);
    re.R_TempEffect(nullptr), re.R_TempEffectPair(1, 2), re.R_TempEffectByte(9), re.R_CameraGroundOffset(0, 0, 0);
    re.R_PointOnTerrain(0, 0), re.R_PickEntity(&view, 0, 0, &u), re.R_TraceGround(&view, 0, 0, out3);
    re.R_TracePanPlane(&view, 0, 0, out3), re.R_MinimapToWorld(0, 0, out3), re.R_WorldToMinimap(point, out3);
    re.R_BoxSelect(&view, rect, 4, &u), re.place_keeper_61(), re.place_keeper_62(), re.place_keeper_63();
    const std::string err = testing::internal::GetCapturedStderr();

    const auto calls = prask::Calls();
    // Stops here if a call was lost or logged twice, since the loop below indexes 64 entries.
    ASSERT_EQ(calls.size(), 64u);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(calls[i].slot, i) << calls[i].text;
    EXPECT_STREQ(calls[0].text, "R_Init(640, 480)");
    EXPECT_NE(err.find("renderer stand-in: place keeper 24 called\n"), std::string::npos);
    for (int keeper : {32, 37, 46, 48, 61, 62, 63})
        EXPECT_NE(err.find("place keeper " + std::to_string(keeper) + " called"), std::string::npos) << keeper;
}

// Follows handles from registration to release, measured against the count at the start, so the
// test doesn't depend on that count being zero.
TEST_F(PraskTest, RegistrationsNeedAFileAndHandlesAreTracked) {
    // FakeRead doesn't know this name, so the image is found through the added entry and takes its
    // size from there.
    PraskStandin_AddFile("ui/a.blp", 64, 32);
    const uint32_t live = PraskStandin_LiveHandles();
    const rhandle_t a = re.R_RegisterImage("ui/a.blp");
    // The same path again yields a second handle, and each one needs its own free.
    const rhandle_t b = re.R_RegisterImage("ui/a.blp");
    const rhandle_t model = re.R_RegisterModel("found.mdx");
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_NE(model, 0u) << "found through the engine's reader";
    EXPECT_NE(model, a);
    EXPECT_EQ(re.R_RegisterImage("missing.blp"), 0u);
    EXPECT_EQ(re.R_RegisterModel(nullptr), 0u);
    // Width sits in the low 32 bits and height in the high ones: 64 by 32 gives 0x2000000040. The
    // ull suffix matters, as shifting a 32-bit value by 32 is undefined.
    EXPECT_EQ(re.R_GetImageSize(a), 64u | 32ull << 32);
    EXPECT_EQ(re.R_GetImageSize(0), 0u);
    // Two images and one model were added; the failed registrations add nothing.
    EXPECT_EQ(PraskStandin_LiveHandles(), live + 3);
    // Texts takes a slot number, and 5 is R_RegisterImage. The later null registration went
    // through slot 7, so it doesn't disturb back().
    EXPECT_EQ(prask::Texts(5).back(), "R_RegisterImage(missing.blp) = 0");

    testing::internal::CaptureStderr();
    re.R_FreeImage(a);
    re.R_FreeImage(a);
    re.R_FreeImage(0);  // nothing, and no double free
    re.R_FreeImage(b);
    re.R_Init(800, 600);
    // The model is still live here, which brings out the message about live handles. It can still
    // be freed after this shutdown, and the second R_Shutdown then reports the starting count
    // again.
    re.R_Shutdown();
    re.R_FreeModel(model);
    re.R_Shutdown();
    const std::string err = testing::internal::GetCapturedStderr();
    // Just the repeated free of a counts: handle 0 is ignored, and freeing the model after a
    // shutdown is valid.
    EXPECT_EQ(PraskStandin_DoubleFrees(), 1u);
    EXPECT_NE(err.find("renderer stand-in: R_FreeImage of handle " + std::to_string(a) + " that is not live"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("handles live at R_Shutdown"), std::string::npos);
    EXPECT_EQ(prask::Texts(1).back(), "R_Shutdown() live=" + std::to_string(live));
}

TEST_F(PraskTest, FramesCountTheirDrawsAndScriptedAnswersHold) {
    re.R_Init(1920, 1080);
    EXPECT_EQ(re.R_GetWindowSize(), 1920u | 1080ull << 32);
    int viewport[4];
    re.R_GetViewport(viewport);
    EXPECT_EQ(viewport[2], 1920);
    EXPECT_EQ(viewport[3], 1080);
    re.R_SetMode(640, 480);
    EXPECT_EQ(re.R_GetWindowSize(), 640u | 480ull << 32);

    const float rect[4] = {0, 0, 1, 1};
    // Taken before R_BeginFrame, so the screenshot inside the frame must report one more.
    const uint32_t frame = PraskStandin_Frame();
    re.R_BeginFrame();
    re.R_DrawFill(rect, 0xFF0000FF);
    re.R_DrawString(1, 2, "hi");
    EXPECT_FALSE(re.R_DrawCursor(nullptr)) << "not drawn until a test says so";
    refentity_t entities[2]{};
    // Entity 0 stays all zero; distinct values in entity 1 show that the log pairs each index with
    // its own record.
    entities[1].number = 7;
    entities[1].model = 3;
    refdef_t view{};
    view.entities = entities;
    view.num_entities = 2;
    view.fog_on = 1;
    view.fog[0] = 5;
    view.colour[0] = view.colour[1] = view.colour[2] = view.colour[3] = 1;
    re.R_RenderFrame(&view);
    re.R_TakeScreenshot();
    re.R_EndFrame();
    // The fill, the string and the scene make three; the refused cursor adds nothing.
    EXPECT_EQ(re.R_DrawCallCount(), 3);
    re.R_BeginFrame();
    PraskStandin_SetCursorAnswer(true);
    EXPECT_TRUE(re.R_DrawCursor(nullptr));
    // The count is taken over at R_EndFrame, so in the middle of the second frame it is still 3
    // and becomes 1 once that frame ends.
    EXPECT_EQ(re.R_DrawCallCount(), 3) << "the last finished frame's count";
    re.R_EndFrame();
    EXPECT_EQ(re.R_DrawCallCount(), 1);

    const auto frames = prask::Texts(4);
    // One R_RenderFrame call writes a header line and then a line for each entity, all under slot
    // 4, so frames[2] is entity 1.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], "R_RenderFrame(entities=2 flags=0 fog=1 5 0 0 0 0 colour=1 1 1 1)");
    EXPECT_NE(frames[2].find("entity 1 number=7 model=3"), std::string::npos) << frames[2];
    EXPECT_EQ(prask::Texts(23).back(), "R_TakeScreenshot() frame=" + std::to_string(frame + 1));

    PraskStandin_SetTerrainHeight(12.5f);
    EXPECT_EQ(re.R_TerrainHeight(1, 2), 12.5f);
    // Without a scripted pick the call answers false; after SetPick(42) it answers true and writes
    // 42 through the pointer.
    uint32_t picked = 0;
    EXPECT_FALSE(re.R_PickEntity(&view, 3, 4, &picked));
    PraskStandin_SetPick(42);
    EXPECT_TRUE(re.R_PickEntity(&view, 3, 4, &picked));
    EXPECT_EQ(picked, 42u);

    float ground[3] = {-1, -1, -1};
    EXPECT_FALSE(re.R_TraceGround(&view, 0, 0, ground)) << "no ray set";
    const float origin[3] = {10, 20, 100}, down[3] = {1, 0, -1}, up[3] = {0, 0, 1};
    // From height 100 with a z step of -1 the ray reaches z = 0 after 100 steps, so x = 10 + 100 =
    // 110 and y stays 20. The terrain height of 12.5 set above plays no part in the trace.
    PraskStandin_SetRay(origin, down);
    EXPECT_TRUE(re.R_TraceGround(&view, 0, 0, ground));
    EXPECT_FLOAT_EQ(ground[0], 110);
    EXPECT_FLOAT_EQ(ground[1], 20);
    EXPECT_FLOAT_EQ(ground[2], 0);
    // Pointing up from z = 100, the ray would meet the ground only behind its origin, which counts
    // as a miss.
    PraskStandin_SetRay(origin, up);
    EXPECT_FALSE(re.R_TracePanPlane(&view, 0, 0, ground)) << "a ray away from the ground never meets it";
}

TEST_F(PraskTest, OmittedOptionalSlotsAreEmptyAndCountsOnlyLogsNothing) {
    testing::internal::CaptureStderr();
    // The list is read while binding, so it is set just around Bind and the fixture's own table
    // stays full. Slot 13 is R_SetMode, 29 to 31 are the circle and sector calls and 47 is
    // R_ReleaseCamera. Slot 5, R_RegisterImage, is there to be refused with a message.
    setenv("PRASK_STANDIN_OMIT", "13,29,30,31,47,5", 1);
    const refexport_t omitted = Bind();
    unsetenv("PRASK_STANDIN_OMIT");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(omitted.R_SetMode, nullptr);
    EXPECT_EQ(omitted.R_DrawCircle, nullptr);
    EXPECT_EQ(omitted.R_DrawCircleFill, nullptr);
    EXPECT_EQ(omitted.R_DrawRadialSector, nullptr);
    EXPECT_EQ(omitted.R_ReleaseCamera, nullptr);
    EXPECT_NE(omitted.R_RegisterImage, nullptr);
    EXPECT_NE(err.find("renderer stand-in: slot 5 is not optional and stays"), std::string::npos);

    PraskStandin_SetCountsOnly(true);
    const float rect[4] = {0, 0, 1, 1};
    re.R_BeginFrame();
    for (int i = 0; i < 100; ++i)
        re.R_DrawFill(rect, 0);
    re.R_EndFrame();
    // Logging is switched back on before the checks, which shows that the switch neither loses the
    // counts nor brings back skipped entries. Slot 27 is R_DrawFill.
    PraskStandin_SetCountsOnly(false);
    EXPECT_EQ(PraskStandin_LogSize(), 0u);
    EXPECT_EQ(PraskStandin_CallCount(27), 100u);
    EXPECT_EQ(re.R_DrawCallCount(), 100);
}

}  // namespace
