// Temp entities from a host as the program parses them: a bad type reported with the parser going
// on, the renderer's effects in the recording renderer's dump, a cut pair read as zeros.
#include "e2e_fakehost.h"
#include "e2e_install.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TempEntityProcess, TypesFromAHost) {
    Install inst("tent");
    const std::string dump = inst.work + "/calls.txt";
    const std::string script =
        "new svc_temp_entity byte:11 byte:27\n"
        "new svc_temp_entity byte:9 svc_nop byte:27\n"
        "new svc_temp_entity byte:8 long:5 long:6 svc_temp_entity byte:8 short:1\n";
    FakeHost host({"--answer", "client_connect 36 %n", "--script", WriteScript(script)}, 20);
    e2e_run_t r = inst.prepare({"-connect", host.Address(), "+set", "com_frame_limit", "100"});
    r.args[1] = E2E_Demo(QLM_MKDEMO);
    r.env["PRASK_STANDIN_DUMP"] = dump;
    r.timeout_seconds = 60;
    const auto res = E2E_Run(r);
    EXPECT_EQ(res.exit_code, 0) << res.err;
    EXPECT_NE(res.err.find("CL_ParseTEnt: bad type 11"), std::string::npos) << res.err;
    size_t unknown = 0;
    for (size_t at = res.err.find("Unknown message 27"); at != std::string::npos;
         at = res.err.find("Unknown message 27", at + 1))
        ++unknown;
    EXPECT_EQ(unknown, 2u) << "the kind after each temp entity is read\n" << res.err;
    const std::string calls = E2E_Slurp(dump);
    EXPECT_NE(calls.find(" 52 R_TempEffectByte(9)\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find(" 51 R_TempEffectPair(5, 6)\n"), std::string::npos);
    EXPECT_NE(calls.find(" 51 R_TempEffectPair(0, 0)\n"), std::string::npos);
}

}  // namespace
