// bench_vesk_parse.cpp -- speed of cleaning, lexing, parsing and checking a large generated
// map script (the shape of a map's main script: a big globals block and long init functions).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "vesk.h"

namespace {

// A size of 0 is raised to 1 because calloc may return null for an empty request, which would look
// like a failed allocation.
void *Alloc(size_t size) { return std::calloc(1, size ? size : 1); }
void Free(void *memory) { std::free(memory); }

// Built on the first call and shared by the benchmarks. It is const, so a caller that cleans the
// text needs its own copy.
const std::string &Script() {
    static const std::string text = [] {
        std::string s = "// generated\nglobals\n";
        for (int i = 0; i < 5000; i++) s += "    integer g" + std::to_string(i) + " = " + std::to_string(i) + "\n";
        s += "endglobals\n/* init */\nfunction init takes integer n returns nothing\n";
        for (int i = 0; i < 20000; i++) {
            std::string l = "l" + std::to_string(i);
            // The globals repeat every 5000 locals: l5000 reads g0 again, l19999 reads g4999.
            s += "    local integer " + l + " = g" + std::to_string(i % 5000) + " + n * (" + std::to_string(i) + " - 1)\n";
            s += "    if " + l + " > 10 and not (" + l + " == 3) then\n        set " + l + " = " + l + " - 1\n    endif\n";
        }
        s += "endfunction\n";
        return s;
    }();
    return text;
}

void InstallHost() {
    vesk_host_t host{};
    host.host_alloc = Alloc;
    host.host_free = Free;
    vesk_sethost(&host);
}

void BM_Parse(benchmark::State &state) {
    InstallHost();
    const std::string &source = Script();
    for (auto _ : state) {
        // vesk_cleansource gets a writable buffer, so each round starts from a fresh copy; the
        // copy is part of the measured time.
        std::string text = source;
        vesk_cleansource(text.data());
        vesk_lexer_t lexer{text.c_str(), text.c_str(), vesk_syntax[0].delimiters, 0, 0};
        vesk_token_t *tokens = VESK_ParseTokens(&lexer);
        benchmark::DoNotOptimize(tokens);
        // Releasing the tokens each round keeps memory from growing and puts their release into
        // the figure too.
        VESK_FreeTokens(tokens);
    }
    // The rate refers to the script's length before cleaning, comments included.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_Check(benchmark::State &state) {
    InstallHost();
    const std::string &source = Script();
    // Points straight at the shared text, so no copy is timed here, unlike in BM_Parse.
    vesk_script_t script{source.data(), uint32_t(source.size())};
    vesk_check_error_t records[16];
    for (auto _ : state) benchmark::DoNotOptimize(vesk_check(&script, 1, records, 16));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}
BENCHMARK(BM_Check)->Unit(benchmark::kMillisecond);

void BM_Tokens(benchmark::State &state) {
    std::string text = Script();
    // Cleaned once, ahead of the loop, so that the loop measures splitting into tokens alone.
    vesk_cleansource(text.data());
    for (auto _ : state) {
        vesk_lexer_t lexer{text.c_str(), text.c_str(), vesk_syntax[0].delimiters, 0, 0};
        // An empty token, whose first character is the terminating zero, ends the count.
        size_t count = 0;
        while (*parse_token(&lexer)) count++;
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Tokens)->Unit(benchmark::kMillisecond);

}  // namespace
