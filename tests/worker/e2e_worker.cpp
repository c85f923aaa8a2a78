// The program as users run it never makes the worker thread where it is not wanted: a dedicated
// server, and listen runs in fast-forward or online mode, watched through procfs for 3 seconds.
#include "tests/server/sv_process.h"

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

namespace {

// This process's children and the names of their threads.
std::set<std::string> ChildThreadNames(std::set<int> *children) {
    std::set<std::string> names;
    DIR *proc = opendir("/proc");
    if (!proc)
        return names;
    while (const dirent *e = readdir(proc)) {
        const int pid = atoi(e->d_name);
        // atoi returns 0 for entries such as "self" or "meminfo", so only the numbered process
        // folders get past this.
        if (pid <= 0)
            continue;
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        // The process name stands in parentheses in stat and may itself hold spaces or ')', so the
        // fields are read from after the last ')'. For "42 (a) b) S 17" what remains is " S 17",
        // which gives state S and parent 17.
        const size_t close = line.rfind(')');
        // A process that ended since readdir leaves an empty line, which has no ')' and is
        // skipped.
        if (close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != getpid())
            continue;
        // The caller's set is added to and not cleared, so pids gather over repeated calls.
        children->insert(pid);
        const std::string tasks = std::string("/proc/") + e->d_name + "/task";
        if (DIR *t = opendir(tasks.c_str())) {
            while (const dirent *te = readdir(t)) {
                if (te->d_name[0] == '.')
                    continue;
                std::ifstream comm(tasks + "/" + te->d_name + "/comm");
                std::string name;
                std::getline(comm, name);
                names.insert(name);
            }
            closedir(t);
        }
    }
    closedir(proc);
    return names;
}

TEST(WorkerProcess, NoWorkerThreadForDedicatedFastForwardOrOnlineRuns) {
    svtest::Installation inst;
    const std::vector<std::vector<std::string>> runs = {
        {"+set", "dedicated", "1", "+set", "com_frame_limit", "30", "+map", svtest::kTestMap},
        {"+set", "com_fast_forward", "1", "+set", "com_frame_limit", "192", "+map", svtest::kTestMap},
        {"+set", "online_mode", "1", "+set", "com_frame_limit", "192", "+map", svtest::kTestMap},
    };
    std::vector<qlm_test::ProcessResult> results(runs.size());
    // Set to the full count before a thread starts; counting up from zero instead could let the
    // watch loop end before the first run began.
    std::atomic<int> running{static_cast<int>(runs.size())};
    std::vector<std::thread> threads;
    // i is captured by value because the loop goes on changing it, and each thread writes just its
    // own element of results, so results needs no lock.
    for (size_t i = 0; i < runs.size(); ++i)
        threads.emplace_back([&, i] {
            // The runs overlap in time, so each one asks for a UDP port of its own.
            std::vector<std::string> args = {"+set", "game_port", std::to_string(svtest::FreeUdpPort())};
            args.insert(args.end(), runs[i].begin(), runs[i].end());
            results[i] = qlm_test::RunProcess(inst.Prepare(args));
            --running;
        });

    std::set<int> seen;
    std::set<std::string> names;
    // Samples about every 10 ms until the last RunProcess has returned; a thread that lives for
    // less than one sample can be missed.
    while (running > 0) {
        for (const std::string &n : ChildThreadNames(&seen))
            names.insert(n);
        usleep(10000);
    }
    // The joins must come before results is read below.
    for (std::thread &t : threads)
        t.join();

    // Without this the next check would pass even if no child had been seen at all: three runs
    // need at least three pids.
    EXPECT_GE(seen.size(), runs.size()) << "every run was watched";
    EXPECT_EQ(names.count("server-frame"), 0u);
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(runs[i][1]);
        EXPECT_EQ(results[i].exit_code, 0) << results[i].err;
        // A run that ended early would have given the watch too little time to notice a thread.
        EXPECT_GE(results[i].wall_seconds, 2.5);
        EXPECT_EQ(results[i].err.find("Server thread unavailable"), std::string::npos);
    }
}

}  // namespace
