// Arbitrary bytes decoded as a sound file: RIFF/WAVE chunks, PCM, float, IMA ADPCM and MPEG
// audio inside WAVE or bare. Every accepted result must hold exactly its frames.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "client/snd_local.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool quiet = [] {
        setvbuf(stderr, nullptr, _IOFBF, 1 << 16);  // failure lines are expected; keep them cheap
        s_decode_frame_limit = 1 << 20;
        return true;
    }();
    (void)quiet;
    if (size > UINT32_MAX) return 0;
    sound_data_t *d = S_DecodeSound("fuzz.wav", data, uint32_t(size));
    if (d) {
        if (d->frames < 1 || (d->loop_start < -1)) abort();
        int sum = 0;
        for (int32_t i = 0; i < d->frames; i++) sum += S_SoundSamples(d)[i];  // every frame is inside the block
        if (sum == 0x7FFFFFFF) abort();  // keeps the reads
        free(d);
    }
    return 0;
}
