// The mixer allocates nothing: every C++ allocation of this test program is counted, and a
// thousand busy blocks (all channels with notifications, both streams, night dynamics) add none.
#include "common/cvar.h"
#include "tests/sound/snd_fixture.h"
#include "tests/support/count_new.h"

using namespace snd_test;

namespace {

class SoundAlloc : public SoundTest {};

TEST_F(SoundAlloc, ThousandBlocksAllocateNothing) {
    Cvar_Set("s_dynamics", "2");
    CL_SoundFrame();
    const float position[2] = {0, 0}, right[2] = {1, 0};
    S_SetListener(position, right);
    SoundPtr sound = ConstantSound(30000, 9000);
    std::vector<SoundPtr> keep;
    for (int i = 0; i < MAX_SOUND_CHANNELS; i++) {
        ChannelStart o;
        o.request_id = uint32_t(i + 1);
        o.spatial = i % 2;
        o.origin[0] = float(i * 100);
        o.attenuation = float(i % 3);
        o.looping = i >= 12;
        o.delay_seconds = float(i) * 0.01f;
        StartInMemory(sound.get(), o);
    }
    std::vector<int16_t> frames(88200 * 2, 3000);
    for (int n = 0; n < MAX_SOUND_STREAMS; n++) {
        S_StreamStart(n);
        S_StreamSamples(n, frames.data(), 88200);
    }
    std::vector<int16_t> out(SOUND_BLOCK_FRAMES * 2);
    uint64_t before = AllocationCount();
    for (int block = 0; block < 1000; block++)
        S_MixAudio(nullptr, reinterpret_cast<uint8_t *>(out.data()), int(out.size() * 2));
    EXPECT_EQ(AllocationCount(), before);
    EXPECT_EQ(DrainEvents().size(), 3u * 12u);  // the twelve one-shots' queued, audible and ended; loops never notify
    Cvar_Set("s_dynamics", "0");
}

}  // namespace
