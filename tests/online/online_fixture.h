// Shared fixture of the online tests: a temporary user and share folder, the credential variables
// cleared, an in-process hub whose log the test reads, and the service shut down afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/cvar.h"
#include "common/files.h"
#include "modules/online/online_hub.h"
#include "modules/online/online_standin.h"
#include "server/online_state.h"

namespace online_test {

inline const char *const kKeyValues[ONLINE_KEYS] = {"prod-7f3a", "sand-91c2", "depl-44b0", "clid-0e9d",
                                                    "secret-d1e5a"};

inline std::filesystem::path OnlineTestRoot() {
    return std::filesystem::temp_directory_path() / ("qlm-online-" + std::to_string(getpid()));
}

class OnlineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The share folder is fixed once per process, so it lives beside the tests' own folders.
        root_ = ProcessRoot() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "user");
        std::filesystem::create_directories(ProcessRoot() / "share" / "vorthane");
        std::filesystem::remove(ProcessRoot() / "share" / "vorthane" / "eos.cfg");
        FS_SetHomeDirectory((root_ / "user").c_str());
        FS_SetShareDirectory((ProcessRoot() / "share").c_str());
        unsetenv("QLM_EOS_CONFIG");
        unsetenv("QLM_ONLINE_HUB");
        for (const char *key : online_key_names)
            unsetenv(key);
        Cvar_Set("online_force_relay", "0");
        OnlineStandIn_UseHub(&hub_);
        statuses_.clear();
        Online_SetStatusHook([](const char *status) { statuses_.push_back(status); });
    }
    void TearDown() override {
        Online_Shutdown();
        Online_SetStatusHook(nullptr);
        OnlineStandIn_UseHub(nullptr);
        std::filesystem::remove_all(root_);
        std::filesystem::remove(SharedConfig());
    }

    static std::filesystem::path ProcessRoot() { return OnlineTestRoot(); }
    std::filesystem::path SharedConfig() const { return ProcessRoot() / "share" / "vorthane" / "eos.cfg"; }

    void SetAllKeysInEnvironment() {
        for (int k = 0; k < ONLINE_KEYS; ++k)
            setenv(online_key_names[k], kKeyValues[k], 1);
    }
    std::string WriteFile(const std::filesystem::path &path, const std::string &text) {
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    // Pumps the service a few times, as successive main-loop iterations would.
    void Pump(int times = 4, int msec = 16) {
        for (int i = 0; i < times; ++i)
            Online_Frame(msec);
    }
    int LogCount(const std::string &line) const { return static_cast<int>(std::count(log_.begin(), log_.end(), line)); }

    std::filesystem::path root_;
    std::vector<std::string> log_;
    OnlineHub hub_{[this](const std::string &line) { log_.push_back(line); }};
    static inline std::vector<std::string> statuses_;
};

inline std::string User(int n) { return OnlineHub::UserText(static_cast<uint64_t>(n)); }

}  // namespace online_test
