// Arbitrary bytes played as a movie file through the client's movie player: open, frames of 40 ms
// with their drawing on the recording renderer and the sound heard meanwhile, then close. Every
// picture handed to the renderer has the movie's first size and is read whole by its checksum.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/cl_movie.h"
#include "client/cl_services.h"
#include "client/client.h"
#include "client/snd_local.h"
#include "common/files.h"
#include "modules/prask/prask_standin.h"
#include "tests/fuzz/cl_fuzz_client.h"

namespace {

uint32_t clock_ms;
uint32_t Clock() { return clock_ms; }
std::string movie_path;

void SetUpOnce() {
    FuzzClientInitOnce();
    setvbuf(stderr, nullptr, _IOFBF, 1 << 16);  // FFmpeg's error lines are expected; keep them cheap
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    char folder[] = "/tmp/qlm-fuzz-movie-XXXXXX";
    if (!mkdtemp(folder))
        abort();
    const std::string root = folder;
    if (system(("mkdir -p '" + root + "/game/Movies' '" + root + "/user'").c_str()) != 0)
        abort();
    FS_SetHomeDirectory((root + "/user").c_str());
    FS_AddGameDirectory((root + "/game").c_str());
    movie_path = root + "/game/Movies/f.mpq";
    if (S_Init())
        SDL_PauseAudioDevice(s.device, 1);
    re = R_GetAPI(refimport_t{});
    re.R_SetMode(320, 240);
    cl_renderer_ready = true;
    CL_SetTickSource(Clock);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = (SetUpOnce(), true);
    (void)ready;
    FILE *f = fopen(movie_path.c_str(), "wb");
    if (!f || fwrite(data, 1, size, f) != size)
        abort();
    fclose(f);
    PraskStandin_Reset();
    clock_ms = 1000;
    if (CL_PlayMovie("Movies\\f.mpq")) {
        int16_t mixed[1764 * 2];
        for (int i = 0; i < 100 && CL_MoviePlaying(); ++i) {
            clock_ms += 40;
            CL_MovieUpdate();
            CL_MovieDraw();
            if (s.initialised) {
                S_Lock();
                S_MixAudio(nullptr, reinterpret_cast<uint8_t *>(mixed), int(sizeof(mixed)));
                S_Unlock();
            }
        }
        CL_MovieClose();
        std::string size_text;  // "R_DrawStretchRaw(WxH " of the first picture
        for (const std::string &raw : prask::Texts(6)) {
            if (raw == "R_DrawStretchRaw(none)")
                continue;
            if (size_text.empty())
                size_text = raw.substr(0, raw.find(' ') + 1);
            if (raw.rfind(size_text, 0) != 0)
                abort();  // a picture of another size reached the renderer
        }
    }
    return 0;
}
