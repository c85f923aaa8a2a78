// Model cinematics on scripted models, the queue of eight, and a session request held behind a
// queued movie while a local server waits paused.
#include "tests/movie/movie_fixture.h"

#include "server/server.h"

using namespace movie_test;

namespace {

class Cinematic : public MovieTest {};

TEST_F(Cinematic, QueueRejectsTheNinthAndStartsModelsFirst) {
    testing::internal::CaptureStderr();
    for (int i = 1; i <= 9; ++i)
        CL_QueueCinematic(("m" + std::to_string(i)).c_str(), false);
    // An empty path is dropped before the check for a full queue: the log below holds the
    // complaint about m9 and none for this call.
    CL_QueueCinematic("", false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "CL_QueueCinematic: queue full, rejecting m9\n");
    EXPECT_EQ(CL_CinematicQueueCount(), 8);
    CL_CancelCinematicSession();
    EXPECT_EQ(CL_CinematicQueueCount(), 0);

    // The numbers are the count of sequences, the count of cameras and the length of each sequence
    // in milliseconds.
    PraskStandin_AddModel("scene.mdx", 1, 1, 100);
    CL_QueueCinematic("Movies\\silent.mpq", false);
    CL_QueueCinematic("scene.mdx", true);
    // The argument says whether movies may start. The model was queued second but goes first, past
    // the movie ahead of it.
    EXPECT_TRUE(CL_StartNextCinematic(false));
    EXPECT_TRUE(CL_ModelCinematicPlaying());
    EXPECT_FALSE(CL_MoviePlaying());
    ASSERT_EQ(CL_CinematicQueueCount(), 1);
    EXPECT_STREQ(cl_cinematic_queue.entries[0].path, "Movies\\silent.mpq") << "the movie stays queued";
    // A movie that is not allowed now is kept for a later call, so the count stays at 1.
    EXPECT_FALSE(CL_StartNextCinematic(false)) << "movies are not allowed";
    EXPECT_EQ(CL_CinematicQueueCount(), 1);
    CL_ModelCinematicClose();

    // While a movie plays a model cinematic is refused, and the queue passes over one.
    EXPECT_TRUE(CL_StartNextCinematic(true));
    EXPECT_TRUE(CL_MoviePlaying());
    EXPECT_FALSE(CL_PlayModelCinematic("scene.mdx"));
    CL_QueueCinematic("scene.mdx", true);
    // False means that nothing new started, but the model entry is gone all the same. Unlike a
    // movie that is not allowed, it does not wait its turn.
    EXPECT_FALSE(CL_StartNextCinematic(true));
    EXPECT_EQ(CL_CinematicQueueCount(), 0);
    EXPECT_TRUE(CL_MoviePlaying());

    // A failing entry gives way to the next.
    CL_MovieClose();
    CL_QueueCinematic("Movies\\none.mpq", false);
    CL_QueueCinematic("Movies\\silent.mpq", false);
    // One call drops the missing movie, goes on and starts the next, so a bad path does not hold
    // up the entries after it.
    EXPECT_TRUE(CL_StartNextCinematic(true));
    EXPECT_STREQ(cl_movie.name, "Movies\\silent.mpq");
    EXPECT_EQ(CL_CinematicQueueCount(), 0);
}

TEST_F(Cinematic, ModelPlaysEachSequenceThroughItsCamera) {
    PraskStandin_AddModel("scene.mdx", 3, 1, 100);
    // Music is started so that its suspension during the cinematic, and its return afterwards, can
    // be seen.
    CL_MusicPlay("tone.wav", 0, 0, 0, 0, 0, 1);
    ASSERT_TRUE(CL_PlayModelCinematic("scene.mdx"));
    EXPECT_TRUE(CL_MusicIsSuspended());
    EXPECT_TRUE(CL_MovieActive());
    // The handle is read while the cinematic runs, because the model is freed when it ends and the
    // recorded calls are compared with it later.
    const rhandle_t model = cl_model_cinematic.model;
    // Each step is 20 ms, a fifth of a 100 ms sequence. The limit of 100 frames keeps a cinematic
    // that never ends from hanging the test.
    for (int frames = 0; CL_MovieActive() && frames < 100; ++frames)
        Step();
    EXPECT_FALSE(CL_MovieActive());
    EXPECT_FALSE(CL_MusicIsSuspended());

    const std::string h = std::to_string(model);
    std::vector<std::string> poses;
    for (const std::string &pose : prask::Texts(40))
        poses.push_back(pose);
    // The clock moves before the first drawing, so sequence 0 starts at 0.2 and has four poses.
    // Time 100 ms is already sequence 1 at 0.0, so the others have five each, 14 in all. The step
    // to 300 ms ends the cinematic and poses nothing.
    const std::vector<std::string> expected = {
        "R_PoseModel(" + h + ", #0@0.20000000) = 1", "R_PoseModel(" + h + ", #0@0.40000000) = 1",
        "R_PoseModel(" + h + ", #0@0.60000000) = 1", "R_PoseModel(" + h + ", #0@0.80000000) = 1",
        "R_PoseModel(" + h + ", #1@0.00000000) = 1", "R_PoseModel(" + h + ", #1@0.20000000) = 1",
        "R_PoseModel(" + h + ", #1@0.40000000) = 1", "R_PoseModel(" + h + ", #1@0.60000000) = 1",
        "R_PoseModel(" + h + ", #1@0.80000000) = 1", "R_PoseModel(" + h + ", #2@0.00000000) = 1",
        "R_PoseModel(" + h + ", #2@0.20000000) = 1", "R_PoseModel(" + h + ", #2@0.40000000) = 1",
        "R_PoseModel(" + h + ", #2@0.60000000) = 1", "R_PoseModel(" + h + ", #2@0.80000000) = 1",
    };
    EXPECT_EQ(poses, expected);
    std::vector<std::string> frames;
    for (const std::string &text : prask::Texts(4))
        if (text.rfind("R_RenderFrame(", 0) == 0)
            frames.push_back(text);
    // One frame is rendered for each pose, so no pose is wasted and no frame is drawn without one.
    EXPECT_EQ(frames.size(), expected.size());
    for (const std::string &frame : frames)
        EXPECT_NE(frame.find(" camera=" + h + "#0 "), std::string::npos) << frame;
    EXPECT_NE(frames[1].find(" frametime=20)"), std::string::npos) << frames[1];

    // The camera is released, then the model freed, once.
    const std::vector<prask_call_t> calls = prask::Calls();
    // The size of the list stands for "not found". The ASSERT_LT checks below therefore fail if
    // either call was never made.
    size_t release = calls.size(), free = calls.size();
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].slot == 47)
            release = i;
        if (calls[i].slot == 20)
            free = i;
    }
    ASSERT_LT(release, calls.size());
    ASSERT_LT(free, calls.size());
    EXPECT_LT(release, free);
    // The loop above keeps the last free it meets. Comparing the whole list shows that there was
    // just one, and for this model.
    EXPECT_EQ(prask::Texts(20), std::vector<std::string>{"R_FreeModel(" + h + ")"});
    EXPECT_EQ(PraskStandin_DoubleFrees(), 0u);
}

TEST_F(Cinematic, ModelsWithoutSequencesOrCamerasAreRefused) {
    PraskStandin_AddModel("nocamera.mdx", 3, 0, 100);
    PraskStandin_AddModel("empty.mdx", 0, 1, 100);
    for (const char *path : {"nocamera.mdx", "empty.mdx", "missing.mdx"}) {
        // Two of the three models do load before they are refused, so the count of live handles is
        // compared to show that the refusal gives them back.
        const uint32_t live = PraskStandin_LiveHandles();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(CL_PlayModelCinematic(path));
        // A refusal is reported twice in different words, on standard error and on the console. A
        // missing file gets the same text as a model lacking sequences or cameras.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("VTH model cinematic: unable to load ") + path + " or find sequences/cameras\n");
        EXPECT_EQ(LastConsoleLine(), std::string("Unable to play model cinematic: ") + path);
        EXPECT_EQ(PraskStandin_LiveHandles(), live) << path << ": the model is freed";
        EXPECT_FALSE(CL_MovieActive());
    }
}

TEST_F(Cinematic, EscapeEndsTheModelCinematic) {
    PraskStandin_AddModel("scene.mdx", 3, 2, 100);
    ASSERT_TRUE(CL_PlayModelCinematic("scene.mdx"));
    // While the cinematic runs every key tried is taken, but only the press of Escape (27) closes
    // it. Another key, or the release of Escape, is swallowed without effect.
    EXPECT_TRUE(CL_MovieKeyEvent('a', true));
    EXPECT_TRUE(CL_MovieKeyEvent(27, false));
    EXPECT_TRUE(CL_ModelCinematicPlaying());
    EXPECT_TRUE(CL_MovieKeyEvent(27, true));
    EXPECT_FALSE(CL_ModelCinematicPlaying());
    EXPECT_FALSE(CL_MovieKeyEvent(27, true)) << "nothing runs: the key goes on";
}

// A local server in its game state, with `paused` as it was before.
TEST_F(Cinematic, SessionRequestWaitsForTheMovieWhileTheServerIsPaused) {
    std::filesystem::create_directories(media->dir.path / "game/Maps/Test");
    std::ofstream(media->dir / "game/Maps/Test/t.vrx") << std::string(4096, 't');
    // Starting from both values shows that the earlier pause is put back. Simply clearing it after
    // the movie would pass with "0" and fail with "1".
    for (const char *before : {"0", "1"}) {
        Cvar_Set("dedicated", "1");  // no local client joins the map
        SV_Init();
        testing::internal::CaptureStderr();
        SV_Map("Maps\\Test\\t.vrx");
        std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(SV_InLobbyOrGame()) << log;
        Cvar_Set("paused", before);

        // The movie and the session request are both waiting before the first frame, which must
        // start the movie and leave the request alone.
        CL_QueueCinematic("Movies\\silent.mpq", false);
        cl_pending_session = {3, "menu_main"};
        testing::internal::CaptureStderr();
        int frames = 0;
        clock_ms += 20;
        CL_FramePrepare(20);
        EXPECT_TRUE(CL_MoviePlaying());
        // The movie lasts one second, about 50 frames of 20 ms. The 40 asked for below leaves some
        // slack, and the limit of 200 ends the loop if the movie never closes.
        for (; CL_MoviePlaying() && frames < 200; ++frames) {
            EXPECT_STREQ(Cvar_String("paused", ""), "1") << "the server waits while the movie plays";
            clock_ms += 20;
            CL_FramePrepare(20);
        }
        const std::string during = testing::internal::GetCapturedStderr();
        // The capture includes the frame in which the movie closed, so the menu must not appear in
        // that frame either, only in the next.
        EXPECT_EQ(during.find("menu stand-in: menu_main shown"), std::string::npos) << during;
        EXPECT_GE(frames, 40) << "the request waited for the whole movie";
        testing::internal::CaptureStderr();
        clock_ms += 20;
        CL_FramePrepare(20);
        // The command buffer is run inside the capture too, so a menu shown by a buffered command
        // is also in the log.
        Cbuf_Execute();
        log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("menu stand-in: menu_main shown"), std::string::npos) << log;
        EXPECT_FALSE(cl_cinematic_paused);
        EXPECT_STREQ(Cvar_String("paused", ""), before) << "the pause from before the movie";
        testing::internal::CaptureStderr();
        SV_Shutdown();
        testing::internal::GetCapturedStderr();
        // Both cvars go back to "0" after the server is down, so the next round and later tests do
        // not inherit a dedicated or paused state.
        Cvar_Set("dedicated", "0");
        Cvar_Set("paused", "0");
    }
}

}  // namespace
