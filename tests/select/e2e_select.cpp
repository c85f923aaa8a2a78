// Selection as a process: in a listen game on the demo map, a click injected with click_at over
// the entity the renderer stand-in picks reaches the stand-in game's client-command operation.
#include "e2e_install.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(SelectProcess, AClickOverAnEntityReachesTheGameAsSelect) {
    Install inst("select");
    std::filesystem::create_directories(inst.appdata + "/vorthane");
    E2E_Write(inst.appdata + "/vorthane/autoexec.cfg", "bind MOUSE1 +select\n");
    e2e_run_t r;
    r.args = {"-data", E2E_Demo(QLM_MKDEMO), "+set", "com_frame_limit", "120", "+map", "Maps\\Demo\\(2)Two Rivers.vrx",
              "+wait", "60", "+click_at", "10", "20"};
    r.env = {{"APPDATA", inst.appdata}, {"QLM_UI_TEST", "1"}, {"PRASK_STANDIN_PICK", "5"}};
    r.cwd = inst.work;
    const auto res = E2E_Run(r);
    EXPECT_EQ(res.exit_code, 0) << res.err;
    const size_t begin = res.err.find("stub: begin player=0\n");
    ASSERT_NE(begin, std::string::npos) << res.err;
    EXPECT_NE(res.err.find("stub: client command select 5\n", begin), std::string::npos) << res.err;
}

}  // namespace
