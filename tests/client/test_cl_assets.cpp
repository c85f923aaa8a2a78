// Configstring triggers, asset registration and the map-loading sequence on a connected client:
// reload rules, find-or-register, loading-screen assembly, progress reports, "begin" and the wait.
#include <zlib.h>

#include <map>

#include "cl_messages.h"
#include "client/cl_state.h"

namespace {

// Counts what the client asks of the renderer. SetUp resets it for each test, and a test may reset
// it again to count from a later point.
struct fake_renderer_t {
    int models = 0, images = 0, fonts = 0, scenes = 0, worlds = 0;
    std::vector<std::pair<std::string, int>> font_calls;
    std::string order;  // "S" loading scene, "M" model, "W" world
};
fake_renderer_t fake;
// Starts above 0 because a zero handle means a failed load, and is not reset with `fake`, so a
// handle from a reload always differs from the earlier one.
uintptr_t next_handle = 100;

rhandle_t FakeModel(const char *path) {
    ++fake.models;
    fake.order += 'M';
    // A path containing "Missing" fails to load, but the attempt has already been counted and
    // added to the order.
    return strstr(path, "Missing") ? 0 : static_cast<rhandle_t>(next_handle++);
}
rhandle_t FakeImage(const char *) { return ++fake.images, static_cast<rhandle_t>(next_handle++); }
rhandle_t FakeFont(const char *name, int size) {
    ++fake.fonts;
    fake.font_calls.emplace_back(name, size);
    return static_cast<rhandle_t>(next_handle++);
}
void FakeScene(const char *) { ++fake.scenes, fake.order += 'S'; }
// A null map is accepted but not counted, so `worlds` holds only calls that name a map.
void FakeWorld(const char *map) {
    if (map)
        ++fake.worlds, fake.order += 'W';
}
void NoPump() {}

// The layer-12 body of a loading screen, as the server compresses it.
std::string LoadingLayout(int layer = 12) {
    uiFrame_t frame{};
    frame.number = 4;
    server_message_t body;
    body.Byte(layer);
    MSG_WriteDeltaUIFrame(&body.sb, nullptr, &frame, 1);
    body.Byte(2).Short(0x0101).Long(0).Short(0);
    return std::string(reinterpret_cast<const char *>(body.sb.data), body.sb.cursize);
}

std::string Deflate(const std::string &raw) {
    // compressBound gives the worst-case size for the buffer. compress then writes the real length
    // back into `size`, and the resize below cuts off the unused tail.
    uLongf size = compressBound(raw.size());
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(raw.data()), raw.size());
    out.resize(size);
    return out;
}

// The string commands queued on the reliable channel.
std::vector<std::string> Queued() {
    // Reads the buffer without emptying it. A test that wants only the commands of one step has to
    // call SZ_Clear before that step.
    sizebuf_t *r = Netchan_Reliable(&cls.netchan);
    sent_packet_t p{0, netadr_t{}, std::string(reinterpret_cast<const char *>(r->data), r->cursize), 0};
    return StringCommands(p);
}

// Puts the counting renderer functions into the global `re` table for each test and gives helpers
// that feed configstrings and loading screens through the message parser.
class AssetTest : public ParseTest {
protected:
    void SetUp() override {
        ParseTest::SetUp();
        // The whole table is saved after the base SetUp and put back before the base TearDown, so
        // the base fixture sees the same renderer at both ends.
        saved_ = re;
        re.R_RegisterModel = FakeModel;
        re.R_RegisterImage = FakeImage;
        re.R_RegisterFont = FakeFont;
        re.R_SetLoadingScene = FakeScene;
        re.R_LoadWorld = FakeWorld;
        re.R_FreeModel = [](rhandle_t) {};
        re.R_FreeImage = [](rhandle_t) {};
        fake = {};
        // The asset pass calls this pump while it loads. An empty one keeps loading frames out of
        // the counts, and TearDown puts CL_LoadingFrame back for later tests.
        cl_loading_pump = NoPump;
        Cvar_Set("cl_loading_wait", "0");
    }
    void TearDown() override {
        cl_loading_pump = CL_LoadingFrame;
        Cvar_Set("cl_loading_wait", "0");
        re = saved_;
        ParseTest::TearDown();
    }
    static std::string Set(int index, const std::string &text) {
        server_message_t m;
        m.Byte(svc_configstring).Short(index).String(text);
        return Parse(m);
    }
    // The loading screen in `parts` chunks of the deflated layout.
    static std::string SendScreen(const std::string &deflated, int parts) {
        std::string err;
        // Rounds up so that the last chunk takes the remainder: 50 bytes in 3 parts give a step of
        // 52 / 3 = 17 and chunks of 17, 17 and 16. Very short data may give fewer chunks than
        // `parts`.
        const size_t step = (deflated.size() + parts - 1) / parts;
        for (size_t at = 0; at < deflated.size(); at += step) {
            const std::string chunk = deflated.substr(at, step);
            server_message_t m;
            // The header holds the total size, the offset of this chunk and its length, followed
            // by the chunk's bytes.
            m.Byte(svc_loading_screen).Long(static_cast<int32_t>(deflated.size())).Long(static_cast<int32_t>(at));
            m.Long(static_cast<int32_t>(chunk.size())).Raw(chunk);
            err += Parse(m);
        }
        return err;
    }
    refexport_t saved_{};
};

TEST_F(AssetTest, ReloadRulesForModelsImagesAndFonts) {
    // With the flag set, a configstring registers its asset as it arrives. Without it the text is
    // only stored, as the next test relies on.
    cl.refresh_prepped = 1;
    const std::string err = Set(CS_MODELS + 1, "Units\\Missing.mdx");
    EXPECT_NE(err.find("CL_RegisterModelConfigString: failed to load Units\\Missing.mdx\n"), std::string::npos) << err;
    EXPECT_EQ(cl.model_draw[1], 0u);

    Set(CS_IMAGES + 1, "ui\\a.blp");
    const rhandle_t image = cl.image_draw[1];
    ASSERT_NE(image, 0u);
    Set(CS_IMAGES + 1, "ui\\a.blp");
    EXPECT_EQ(cl.image_draw[1], image) << "the same name keeps its handle";
    EXPECT_EQ(fake.images, 1);
    Set(CS_IMAGES + 1, "ui\\b.blp");
    EXPECT_NE(cl.image_draw[1], image);
    EXPECT_EQ(fake.images, 2);

    Set(CS_FONTS + 1, "x,24");
    // A font string without ",size" is registered at size 16, which the last check of this test
    // confirms.
    Set(CS_FONTS + 2, "x");
    const rhandle_t font = cl.font_draw[1];
    Set(CS_FONTS + 1, "y,30");
    EXPECT_EQ(cl.font_draw[1], font) << "a font slot registers once";
    // Three font strings were sent but only two slots used. The change to "y,30" must not reach
    // the renderer, unlike a changed image name, which does load again.
    ASSERT_EQ(fake.font_calls.size(), 2u);
    EXPECT_EQ(fake.font_calls[0], std::make_pair(std::string("x"), 24));
    EXPECT_EQ(fake.font_calls[1], std::make_pair(std::string("x"), 16));
}

TEST_F(AssetTest, FindOrRegisterReusesANameAndNeverTakesAServerSlot) {
    Set(CS_MODELS + 1, "Units\\Missing.mdx");  // not prepped: stored, not registered
    const int x = CL_ModelIndex("x.mdx");
    EXPECT_EQ(x, 2) << "slot 1 holds the server's name";
    EXPECT_EQ(CL_ModelIndex("x.mdx"), x);
    EXPECT_EQ(fake.models, 1);
    // The lookup finds the name in slot 1 and returns that index although the slot has no handle.
    // The model count stays at 1, from "x.mdx".
    EXPECT_EQ(CL_ModelIndex("Units\\Missing.mdx"), 1);
    EXPECT_EQ(fake.models, 1) << "a held name is not registered again";
    EXPECT_EQ(CL_ModelIndex(""), 0);

    const int f = CL_FontIndex("f", 12);
    // The slot is keyed by name and size together, so "f" at 13 does not match "f,12" and takes
    // the next slot.
    EXPECT_STREQ(cl.configstrings[CS_FONTS + f], "f,12");
    EXPECT_EQ(CL_FontIndex("f", 12), f);
    EXPECT_EQ(CL_FontIndex("f", 13), f + 1);
    EXPECT_EQ(CL_ImageIndex("i.blp"), CL_ImageIndex("i.blp"));
    EXPECT_EQ(fake.images, 1);
}

TEST_F(AssetTest, LoadingScreenChunksAreAssembledAndChecked) {
    // The map name in configstring 7 has to be there before the screen is complete, or the loading
    // scene cannot be shown yet. The model name is only stored here, so its "M" comes from the
    // screen.
    Set(7, "Maps\\Demo\\a.vrx");
    Set(CS_MODELS + 1, "u.mdx");
    const std::string deflated = Deflate(LoadingLayout());
    // With fewer than 3 bytes the split into three chunks would not give three messages.
    ASSERT_GE(deflated.size(), 3u);
    const std::string err = SendScreen(deflated, 3);
    EXPECT_EQ(err.find("Invalid"), std::string::npos) << err;
    EXPECT_TRUE(CL_LoadingLayerStored());
    EXPECT_EQ(fake.order, "SM") << "the scene goes first, then the named models";
    EXPECT_EQ(cl.loading_screen.buffer, nullptr);

    struct bad_t {
        const char *what;
        std::function<void(server_message_t &)> write;
        bool drops_rest;  // a failed check drops the message; a failed inflate only the screen
    };
    const std::string wrong_layer = Deflate(LoadingLayout(3));
    const bad_t cases[] = {
        {"repeated offset",
         [&](server_message_t &m) {
             // After 8 of 12 bytes the next offset must be 8. Sending 4 again must be refused, not
             // written over the bytes already held.
             m.Byte(svc_loading_screen).Long(12).Long(0).Long(4).Raw("abcd");
             m.Byte(svc_loading_screen).Long(12).Long(4).Long(4).Raw("abcd");
             m.Byte(svc_loading_screen).Long(12).Long(4).Long(4).Raw("abcd");
         }, true},
        {"offset past the received bytes", [](server_message_t &m) {
             // Only 4 bytes have arrived when offset 5 comes, which would leave byte 4 unset.
             m.Byte(svc_loading_screen).Long(10).Long(0).Long(4).Raw("abcd");
             m.Byte(svc_loading_screen).Long(10).Long(5).Long(4).Raw("abcd");
         }, true},
        {"total too large", [](server_message_t &m) { m.Byte(svc_loading_screen).Long(262145).Long(0).Long(1).Raw("a"); }, true},
        {"short header", [](server_message_t &m) { m.Byte(svc_loading_screen).Long(4).Long(0); }, true},
        {"not a layer 12", [&](server_message_t &m) {
             // This body inflates without error, but its first byte is layer 3, so it is refused
             // only after decompression.
             m.Byte(svc_loading_screen).Long(static_cast<int32_t>(wrong_layer.size())).Long(0);
             m.Long(static_cast<int32_t>(wrong_layer.size())).Raw(wrong_layer);
         }, false},
        {"not zlib", [](server_message_t &m) { m.Byte(svc_loading_screen).Long(8).Long(0).Long(8).Raw("12345678"); }, false},
    };
    for (const bad_t &c : cases) {
        server_message_t m;
        c.write(m);
        // The trailing configstring is the probe: it is stored only if parsing went on after the
        // bad screen.
        m.Byte(svc_configstring).Short(20).String("after");
        // Cleared before parsing, since a case that keeps the rest of its message leaves "after"
        // in the slot and would spoil the next comparison.
        cl.configstrings[20][0] = '\0';
        const std::string e = Parse(m);
        EXPECT_NE(e.find("Invalid loading screen payload"), std::string::npos) << c.what << ": " << e;
        EXPECT_STREQ(cl.configstrings[20], c.drops_rest ? "" : "after") << c.what;
        EXPECT_EQ(cl.loading_screen.buffer, nullptr) << c.what;
    }
}

TEST_F(AssetTest, EitherSignonOrderShowsTheLoadingScene) {
    const std::string first = SendScreen(Deflate(LoadingLayout()), 1);
    // The screen is complete but no map is named yet, so it is reported as incomplete and no scene
    // is set. The map name below then finishes the job without the screen being sent again.
    EXPECT_NE(first.find("Incomplete loading presentation"), std::string::npos) << first;
    EXPECT_EQ(fake.scenes, 0);
    Set(7, "Maps\\Demo\\a.vrx");
    EXPECT_EQ(fake.scenes, 1) << "the map arriving after the screen shows it";
    EXPECT_EQ(cl.frame.ps.client_ui_state, 1);

    // A load generation that stays the same shows that the repeated name did not start a new load.
    const uint32_t generation = cl_load_generation;
    Set(7, "Maps\\Demo\\a.vrx");
    EXPECT_EQ(cl_load_generation, generation) << "the same map starts loading once";
}

TEST_F(AssetTest, AssetPassReportsProgressOnceAndSendsBegin) {
    Set(7, "Maps\\absent.vrx");
    SendScreen(Deflate(LoadingLayout()), 2);
    cl.precache = 1;
    // Drops what the setup steps queued, so the list compared below holds only what the asset pass
    // sends.
    SZ_Clear(Netchan_Reliable(&cls.netchan));
    testing::internal::CaptureStderr();
    CL_PrepRefresh();
    // The second pass must queue nothing: the comparison covers the whole list, so a repeated
    // progress line or a second "begin" would fail it.
    CL_PrepRefresh();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::vector<std::string> want = {"loading 10", "loading 40", "loading 60", "loading 70",
                                           "loading 80", "loading 90", "begin"};
    EXPECT_EQ(Queued(), want);
    EXPECT_NE(err.find("CL_SendBegin: sending begin world=\"Maps\\absent.vrx\" state=2 player="), std::string::npos)
        << err;
    EXPECT_TRUE(cl.refresh_prepped);
    EXPECT_EQ(fake.worlds, 1);
}

TEST_F(AssetTest, LoadingWaitHoldsBeginUntilContinue) {
    Cvar_Set("cl_loading_wait", "1");
    testing::internal::CaptureStderr();
    // Before a pass has reached the wait, the command only reports that nothing is waiting.
    Cmd_ExecuteString("continue_loading");
    const std::string before = testing::internal::GetCapturedStderr();
    EXPECT_NE(before.find("continue_loading: the loading screen is not waiting\n"), std::string::npos) << before;

    Set(7, "Maps\\absent.vrx");
    SendScreen(Deflate(LoadingLayout()), 1);
    cl.precache = 1;
    SZ_Clear(Netchan_Reliable(&cls.netchan));
    testing::internal::CaptureStderr();
    CL_PrepRefresh();
    // Queued() does not consume the buffer, so `continued` has to be `waiting` plus exactly one
    // more command, the "begin".
    const std::vector<std::string> waiting = Queued();
    Cmd_ExecuteString("continue_loading");
    const std::vector<std::string> continued = Queued();
    // The first acknowledgement ended the wait, so this one is refused and must not send another
    // "begin".
    Cmd_ExecuteString("continue_loading");
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(waiting.empty());
    EXPECT_NE(waiting.back(), "begin");
    ASSERT_FALSE(continued.empty());
    EXPECT_EQ(continued.back(), "begin");
    EXPECT_EQ(continued.size(), waiting.size() + 1);
    const size_t ready = err.find("Loading: ready, waiting for acknowledgement\n");
    const size_t ack = err.find("Loading: acknowledged, entering mission\n");
    ASSERT_NE(ready, std::string::npos) << err;
    ASSERT_NE(ack, std::string::npos) << err;
    EXPECT_LT(ready, ack);
    // The search starts at the acknowledgement, so only a refusal printed after it counts.
    EXPECT_NE(err.find("continue_loading: the loading screen is not waiting\n", ack), std::string::npos) << err;
}

// What the map loader's pump brings ends the pass: no handle, no "begin" for what follows.
int pump_case;
void InterruptingPump() {
    // Case 0 loses the connection in the middle of the pass. Case 1 has the server name another
    // map there, parsed from inside CL_PrepRefresh.
    if (pump_case == 0) {
        CL_Disconnect("Game ended.", false);
    } else {
        cl.configstrings[7][0] = '\0';
        server_message_t m;
        m.Byte(svc_configstring).Short(7).String("Maps\\other.vrx");
        m.sb.readcount = 0;
        CL_ParseServerMessage(&m.sb);
    }
}

TEST_F(AssetTest, PumpThatDisconnectsOrChangesTheMapEndsThePass) {
    for (pump_case = 0; pump_case < 2; ++pump_case) {
        // The first round leaves the client disconnected, so the second has to connect again.
        if (cls.state != ca_connected)
            Connect(true);
        Set(7, pump_case ? "Maps\\first.vrx" : "Maps\\absent.vrx");
        SendScreen(Deflate(LoadingLayout()), 1);
        cl.precache = 1;
        // Reset after the screen was sent, so that `worlds` counts only what the pass loads.
        fake = {};
        // Installed last, so that the interruption falls inside CL_PrepRefresh and not in the
        // steps that prepare it.
        cl_loading_pump = InterruptingPump;
        testing::internal::CaptureStderr();
        CL_PrepRefresh();
        const std::string err = testing::internal::GetCapturedStderr();
        cl_loading_pump = NoPump;
        EXPECT_FALSE(cl.refresh_prepped) << pump_case;
        EXPECT_EQ(err.find("CL_SendBegin"), std::string::npos) << pump_case << err;
        EXPECT_EQ(fake.worlds, 0) << pump_case;
        for (const std::string &c : Queued())
            EXPECT_NE(c, "begin") << pump_case;
    }
}

}  // namespace
