// test_snapshot.cpp -- snapshots: round trips of globals, lanes, shared blobs and sleeping
// threads; the program identity; the writer's refusals; and crafted or cut streams that the
// reader must refuse without changing the state.
#include <cstring>
#include <string>

#include "test_thread_host.h"
#include "vesk_state.h"
#include "vesk_value.h"

namespace {

using vesk_test::Counters;
using vesk_test::Log;
using vesk_test::Now;
using vesk_test::ThreadTest;

using Strings = std::vector<std::string>;

// An in-memory byte store behind the snapshot callbacks. The io structs it hands out carry `this`
// as their user pointer, so a Stream has to stay alive and in place while one of them is in use.
// Copying a Stream between calls is fine, since the callbacks keep no other state.
struct Stream {
    std::string bytes;
    size_t at = 0;
    vesk_snapshot_io_t Writer() { return {this, Write, nullptr}; }
    // Rewinds before handing out the io, so one saved stream can be loaded several times, as the
    // identity test does for its two programs.
    vesk_snapshot_io_t Reader() {
        at = 0;
        return {this, Read, nullptr};
    }
    static int Write(void *user, void *buffer, size_t length) {
        static_cast<Stream *>(user)->bytes.append(static_cast<const char *>(buffer), length);
        return 1;
    }
    static int Read(void *user, void *buffer, size_t length) {
        auto *s = static_cast<Stream *>(user);
        // A read is all or nothing: a request for more than is left returns 0 and leaves `at`
        // alone. `at` never passes the size, so the subtraction cannot wrap, whereas adding a huge
        // length to `at` might on a platform with 32-bit sizes.
        if (length > s->bytes.size() - s->at) return 0;
        std::memcpy(buffer, s->bytes.data() + s->at, length);
        s->at += length;
        return 1;
    }
    // Builders for crafted streams.
    Stream &U32(uint32_t v) {
        // Low byte first whatever the machine: 14 becomes 0e 00 00 00, the bytes the version test
        // looks for.
        for (int i = 0; i < 4; i++) bytes.push_back(char(v >> (8 * i)));
        return *this;
    }
    // Appends bytes with no length in front. It serves for the magic, for single-byte fields and
    // for strings that are malformed on purpose.
    Stream &Raw(const std::string &text) {
        bytes += text;
        return *this;
    }
    // The length counts the terminating NUL, and the NUL is written too: "mine" becomes the number
    // 5 followed by five bytes.
    Stream &Str(const char *text) {
        U32(uint32_t(std::strlen(text) + 1));
        bytes.append(text, std::strlen(text) + 1);
        return *this;
    }
};

// Only the addresses matter; they stand for the player objects of slots 0 and 1, and the ints are
// not read.
int players[2];
void *TwoPlayers(int slot) { return slot < 2 ? &players[slot] : nullptr; }

// After its wait, sleeper needs its parameter, its local and a global array, so a wrong restore of
// any of them shows in the log. With squares[1] at 9 it notes 5 + 9 = 14 and then "t". LIMIT is
// there for the crafted stream that names a constant.
constexpr const char *kScript =
    "globals\n integer array squares\n integer mine = 0\n location here = null\n location there = null\n"
    " constant integer LIMIT = 3\nendglobals\n"
    "native GetLocalPlayer takes nothing returns integer\n"
    "function sleeper takes integer n returns nothing\n local string tag = \"t\"\n call Wait(100)\n"
    " call NoteInteger(n + squares[1])\n call Note(tag)\nendfunction\n"
    "function main takes nothing returns nothing\n call sleeper(5)\nendfunction\n";

class SnapshotTest : public ThreadTest {
protected:
    void SetUp() override {
        ThreadTest::SetUp();
        host_.host_player = TwoPlayers;
        Load(kScript);
    }
    // Gives the state one of each thing a snapshot must carry: an array element, a per-player
    // value, a blob with two holders and a sleeping thread. The stack is left as it was found,
    // because both pushed handles are discarded before the thread starts.
    void Fill() {
        vesk_value_t *squares = find_global(state_, "squares");
        vesk_value_t *element = ensure_array_value(squares, 1);
        int32_t nine = 9;
        vesk_store_value(element, &nine, sizeof nine);
        // a per-player integer: lane 0 holds 1, lane 1 holds 2
        vesk_value_t *mine = find_global(state_, "mine");
        // The plain value is dropped before the lanes are attached, so the global holds its data
        // per player and not in both forms.
        vesk_setnull(mine);
        mine->lanes = static_cast<vesk_value_t *>(vesk_alloc(sizeof(vesk_value_t) * VESK_LANES));
        for (int i = 0; i < VESK_LANES; i++) {
            int32_t v = i + 1;
            // A lane is a value in its own right and gets its type before the store, just as a
            // global built by hand does.
            mine->lanes[i].type = mine->type;
            vesk_store_value(&mine->lanes[i], &v, sizeof v);
        }
        // two globals sharing one owned blob
        vesk_newhandle(state_, 4, "location");
        vesk_newhandle(state_, 4, "location");  // id 2, the one kept
        // The pointer goes into the stack itself, so both copies have to be made before the
        // discard below ends the slot's life.
        vesk_value_t *blob = &state_->stack[state_->top - 1];
        static_cast<unsigned char *>(blob->data)[0] = 42;
        vesk_copy(find_global(state_, "here"), blob);
        vesk_copy(find_global(state_, "there"), blob);
        // Drops both handles. The first had no other holder; the second lives on through `here`
        // and `there`, which share its data.
        vesk_discard(state_, 2);
        // The first resume runs main into sleeper and stops at Wait(100), so the saved thread is
        // two calls deep with a parameter and a local in place.
        vesk_resume(state_, vesk_startcoroutinebyname(state_, "main"));
    }
    Stream Save() {
        Stream stream;
        vesk_snapshot_io_t io = stream.Writer();
        EXPECT_TRUE(vesk_writesnapshot(state_, &io));
        return stream;
    }
    // Returns the reader's answer so that a test can expect success or refusal. The scratch
    // pointer starts null and must be null again either way, which also covers the refusal paths.
    int Read(Stream &stream) {
        vesk_snapshot_io_t io = stream.Reader();
        int ok = vesk_readsnapshot(state_, &io);
        EXPECT_EQ(io.scratch, nullptr);
        return ok;
    }
};

TEST_F(SnapshotTest, StreamStartsWithMagicAndVersion) {
    Stream stream = Save();
    // The fixed header is 20 bytes: the four magic letters and four 32-bit numbers, as the crafted
    // header further down builds it.
    ASSERT_GE(stream.bytes.size(), 20u);
    EXPECT_EQ(stream.bytes.substr(0, 4), "VKVM");
    // The length is passed because the literal contains NULs; without it the string would end
    // after the first byte. 0x0e is version 14.
    EXPECT_EQ(stream.bytes.substr(4, 4), std::string("\x0e\0\0\0", 4));
}

TEST_F(SnapshotTest, RoundTripRestoresGlobalsBlobsAndThreads) {
    Fill();
    Stream stream = Save();
    // Change everything the snapshot holds, then read it back.
    vesk_setnull(find_global(state_, "squares"));
    vesk_setnull(find_global(state_, "here"));
    vesk_runevents(state_);  // not due: the thread stays
    // Zeroed so that the check below proves the counter is restored. It must come back as at least
    // 2, the id of the kept blob, or a later handle could be given an id that is already taken.
    state_->owned_handle_counter = 0;
    ASSERT_TRUE(Read(stream));
    EXPECT_EQ(*static_cast<int32_t *>(ensure_array_value(find_global(state_, "squares"), 1)->data), 9);
    const vesk_value_t *mine = find_global(state_, "mine");
    ASSERT_NE(mine->lanes, nullptr);
    EXPECT_EQ(*static_cast<int32_t *>(mine->lanes[1].data), 2);
    const vesk_value_t *here = find_global(state_, "here");
    const vesk_value_t *there = find_global(state_, "there");
    ASSERT_NE(here->data, nullptr);
    EXPECT_EQ(here->data, there->data);  // shared again
    EXPECT_EQ(static_cast<unsigned char *>(here->data)[0], 42);
    EXPECT_GE(state_->owned_handle_counter, 2u);
    EXPECT_EQ(CoroutineCount(), 1);
    // The thread was put to sleep until 100, so this is the first moment at which it is due. The
    // 14 it notes also depends on the restored squares[1].
    Now() = 100;
    vesk_runevents(state_);
    EXPECT_EQ(Log(), (Strings{"14", "t"}));  // parameter and local of the sleeping call survived
    EXPECT_EQ(CoroutineCount(), 0);
}

TEST_F(SnapshotTest, RemainingSleepFollowsTheResumeClock) {
    // Due or not as vesk_resume decides, with an unsigned compare: a thread whose wake time lies
    // more than 2^31 ms behind the clock is due, and is saved with no sleep left.
    Fill();  // main sleeps until 100
    // In the first case the wake time 100 lies 0x90000000 - 100 ms back, more than 2^31, which a
    // signed difference would take for a time still to come. In the second, 60 ms are left at 40,
    // so after loading at 0 the thread wakes at 60 and is not yet due.
    const struct {
        uint32_t save_at;
        uint32_t load_at;
        bool due;
    } cases[] = {{0x90000000u, 0, true}, {40, 0, false}};
    for (const auto &c : cases) {
        Now() = c.save_at;
        Stream stream = Save();
        Now() = c.load_at;
        ASSERT_TRUE(Read(stream));
        Log().clear();
        vesk_runevents(state_);
        EXPECT_EQ(CoroutineCount(), c.due ? 0 : 1) << c.save_at;
        // The due case has used up its thread, and the next case needs one asleep. The clock
        // stands at 0 here, so the new thread again sleeps until 100.
        if (c.due) vesk_resume(state_, vesk_startcoroutinebyname(state_, "main"));  // asleep again
    }
}

TEST_F(SnapshotTest, IdentityIgnoresCommentsButNotCode) {
    Fill();
    Stream stream = Save();
    struct Case {
        std::string text;
        bool loads;
    };
    // The stream comes from the plain kScript. A leading comment leaves the identity alone, while
    // one more function changes it even though nothing calls that function.
    const Case cases[] = {
        {std::string("// a comment\n") + kScript, true},
        {std::string(kScript) + "function extra takes nothing returns nothing\nendfunction\n", false},
    };
    for (const Case &c : cases) {
        vesk_close(state_);
        // With state_ null, Load begins a new state; otherwise it would add the script to the one
        // at hand, as the tests that declare a function twice rely on.
        state_ = nullptr;
        Load(c.text.c_str());
        const uint32_t before = vesk_programidentity(state_);
        EXPECT_EQ(Read(stream), c.loads ? 1 : 0);
        // The identity belongs to the loaded program, so neither an accepted nor a refused stream
        // may alter it.
        EXPECT_EQ(vesk_programidentity(state_), before);
        EXPECT_EQ(CoroutineCount(), c.loads ? 1 : 0);
        // A new state has `here` at null, so data in it can only have come from the stream.
        EXPECT_EQ(find_global(state_, "here")->data != nullptr, c.loads);
    }
}

TEST_F(SnapshotTest, EveryCutOfAStreamIsRefusedAndChangesNothing) {
    Fill();
    Stream stream = Save();
    const std::string whole = stream.bytes;
    // Cuts at each length from 0 to one byte short of the whole, so each field is tried both
    // missing and torn in the middle. The same state takes all the attempts, and damage from an
    // early one would still show in the checks after the loop.
    for (size_t length = 0; length < whole.size(); length++) {
        Stream cut;
        cut.bytes = whole.substr(0, length);
        ASSERT_EQ(Read(cut), 0) << length;
    }
    EXPECT_EQ(CoroutineCount(), 1);
    EXPECT_EQ(*static_cast<int32_t *>(ensure_array_value(find_global(state_, "squares"), 1)->data), 9);
}

TEST_F(SnapshotTest, CraftedStreamsAreRefused) {
    // The crafted streams carry the right identity, so they are not turned away for belonging to
    // another program.
    const uint32_t identity = vesk_programidentity(state_);
    // Writes a valid 20-byte header. The 4 stands for the four globals that are not constant, and
    // the argument is the number of threads.
    auto header = [&](uint32_t coroutines) {
        Stream s;
        s.Raw("VKVM").U32(14).U32(identity).U32(4).U32(coroutines);
        return s;
    };
    // Writes the four globals from newest to oldest, the order of the state's list, with null
    // values and without the constant LIMIT. It returns std::ref because a lambda's deduced return
    // type drops the reference: a plain `return s` would copy the stream and lose whatever is
    // chained after it.
    auto null_globals = [](Stream &s) {
        s.Str("there").Str("location").U32(0).U32(0);
        s.Str("here").Str("location").U32(0).U32(0);
        s.Str("mine").Str("integer").U32(0).U32(0);
        s.Str("squares").Str("integer").U32(0).U32(0);
        return std::ref(s);
    };
    // Writes the first part of a thread record with the name main and zeros in the rest. The
    // caller appends the numbers that end the record, which is where the bad values go.
    auto coroutine_head = [](Stream &s) {
        s.Str("main").U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).Raw(std::string(1, '\0')).U32(0);
        s.Raw(std::string(1, '\0'));
        for (int i = 0; i < 10; i++) s.U32(0);
        return std::ref(s);
    };
    struct Case {
        const char *what;
        Stream stream;
    };
    std::vector<Case> cases;
    {
        Stream s = header(0);
        null_globals(s).get().U32(255).U32(0);
        cases.push_back({"handle table of 255", s});
    }
    {
        Stream s = header(1);
        null_globals(s).get().U32(0).U32(1);
        coroutine_head(s).get().U32(0).U32(0);
        cases.push_back({"frame count 0", s});
    }
    {
        Stream s = header(0);
        // The length 5 covers just the five letters, where Str would write 6 and a NUL. The reader
        // must not take the last letter for a terminator or look for one further on.
        s.U32(5).Raw("there").Str("location").U32(0).U32(0);
        cases.push_back({"string without NUL", s});
    }
    {
        Stream s = header(0);
        // A length far beyond the five bytes that follow, which the reader has to refuse without
        // trusting it as a size.
        s.U32(0xFFFFFFFF).Raw("there");
        cases.push_back({"length 0xFFFFFFFF", s});
    }
    {
        Stream s = header(0);
        s.Str("there").Str("location").U32(0).U32(0).Str("here").Str("location").U32(0).U32(0);
        s.Str("mine").Str("integer").U32(0).U32(0).Str("squares");
        // Each round opens one more array inside the last. A reader that recursed with no depth
        // limit could run out of native stack here.
        for (int depth = 0; depth < 10000; depth++) s.Str("integer").U32(1).U32(1).U32(0);
        cases.push_back({"nesting depth 10000", s});
    }
    {
        Stream s = header(0);
        s.Str("there").Str("there").Str("location").U32(0).U32(0);
        cases.push_back({"repeated global", s});
    }
    {
        Stream s = header(0);
        s.Str("LIMIT").Str("integer").U32(0).U32(0);
        cases.push_back({"constant global", s});
    }
    {
        Stream s = header(1);
        null_globals(s).get().U32(0).U32(1);
        // The script has far fewer than 1000000 tokens, so the id cannot be turned into a position
        // in the program.
        coroutine_head(s).get().U32(0).U32(1).U32(0).Str("main").U32(1000000).U32(0xFFFFFFFF).U32(0).U32(0);
        cases.push_back({"token id out of range", s});
    }
    {
        Stream s = header(0);
        s.Str("there").Str("location").U32(1).U32(0).U32(3).U32(7).U32(0);
        cases.push_back({"blob of size 0", s});
    }
    {
        Stream s = header(0);
        s.Str("there").Str("string").U32(0).U32(0);
        cases.push_back({"type differs from the global's", s});
    }
    // The cases share one state, so a refusal must also leave it fit for the next attempt. The
    // checks below would find lanes or threads that a refused stream had left behind.
    for (Case &c : cases) EXPECT_EQ(Read(c.stream), 0) << c.what;
    EXPECT_EQ(find_global(state_, "mine")->lanes, nullptr);
    EXPECT_EQ(CoroutineCount(), 0);
    // The valid form of the same stream is accepted.
    Stream good = header(0);
    // This shows that the header and the null globals are acceptable by themselves, so they are
    // not the reason for the refusals above.
    null_globals(good).get().U32(0).U32(0);
    EXPECT_EQ(Read(good), 1);
}

int RefuseAll(const char *, void *, uint32_t *) { return 0; }

TEST_F(SnapshotTest, WriterRefusals) {
    // Inside a running thread.
    Load("native Snap takes nothing returns nothing\n"
         "function saver takes nothing returns nothing\n call Snap()\nendfunction\n"
         "function cond takes nothing returns boolean\n call Wait(10)\n return true\nendfunction\n"
         "function waiter takes nothing returns nothing\n if cond() then\n endif\nendfunction\n");
    // Static because the host function is a lambda without captures, which can reach a static
    // local but not an ordinary one.
    static int inside;
    Function("Snap")->host_function = [](vesk_state_t *s, const char *) {
        Stream stream;
        vesk_snapshot_io_t io = stream.Writer();
        inside = vesk_writesnapshot(s, &io);
        return 0;
    };
    // Starts at a value the test does not expect, so the 0 below proves that the native ran and
    // that the writer refused.
    inside = -1;
    testing::internal::CaptureStderr();
    vesk_resume(state_, vesk_startcoroutinebyname(state_, "saver"));
    EXPECT_EQ(inside, 0);
    // A thread asleep inside a condition.
    vesk_resume(state_, vesk_startcoroutinebyname(state_, "waiter"));
    Stream stream;
    vesk_snapshot_io_t io = stream.Writer();
    // No thread is running at this point; the refusal comes from waiter, which sleeps in cond()
    // before its branch has been chosen.
    EXPECT_EQ(vesk_writesnapshot(state_, &io), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("VESK snapshot: save requested inside an active VM frame\n"), std::string::npos) << err;
    EXPECT_NE(err.find("condition cannot be saved"), std::string::npos) << "[" << err << "]";
}

TEST_F(SnapshotTest, ThreadInAFunctionDeclaredAgainIsNotSaved) {
    // Names are all the stream has for functions: a thread still in the older of two functions
    // of one name would come back in the newer one, so the save fails instead.
    Load("function twin takes nothing returns nothing\n call Wait(10)\n call Note(\"old\")\nendfunction\n");
    vesk_resume(state_, vesk_startcoroutinebyname(state_, "twin"));
    // Loaded into the same state, so the name twin now leads to the new function while the
    // sleeping thread still stands in the old one.
    Load("function twin takes nothing returns nothing\n call Note(\"new\")\nendfunction\n");
    ASSERT_NE(Function("twin"), nullptr);
    Stream stream;
    vesk_snapshot_io_t io = stream.Writer();
    testing::internal::CaptureStderr();
    EXPECT_EQ(vesk_writesnapshot(state_, &io), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "VESK snapshot: thread of an unnamed or redeclared function cannot be saved\n");
    // A code value of the older one is saved as null; one of the newer comes back.
    vesk_close(state_);
    state_ = nullptr;
    Load("type boolexpr extends handle\nglobals\n code old = null\n boolexpr cond = null\n code now = null\nendglobals\n"
         "function twin takes nothing returns boolean\n return false\nendfunction\n");
    // Looked up before the second Load, because afterwards the same name gives the newer function.
    vesk_function_t *older = Function("twin");
    Load("function twin takes nothing returns boolean\n return true\nendfunction\n");
    const struct {
        const char *global;
        vesk_function_t *function;
        const char *type;
    } holds[] = {{"old", older, nullptr}, {"cond", older, "boolexpr"}, {"now", Function("twin"), nullptr}};
    // A null type means a code value; otherwise the function goes in as a light handle of that
    // type. Both forms point at a function record and are saved by name.
    for (const auto &h : holds) {
        if (h.type) vesk_pushlighthandle(state_, h.function, h.type);
        else vesk_pushfunction(state_, h.function);
        vesk_copy(find_global(state_, h.global), &state_->stack[state_->top - 1]);
        vesk_discard(state_, 1);
    }
    testing::internal::CaptureStderr();
    // Unlike the sleeping thread, such values do not make the save fail: Save expects success, and
    // only the value is lost.
    Stream saved = Save();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "VESK snapshot: boolexpr handle of an unnamed or redeclared function saved as null\n"
              "VESK snapshot: code value of an unnamed or redeclared function saved as null\n");  // newest first
    ASSERT_TRUE(Read(saved));
    EXPECT_EQ(find_global(state_, "old")->data, nullptr);
    EXPECT_EQ(find_global(state_, "cond")->data, nullptr);
    EXPECT_EQ(find_global(state_, "now")->data, Function("twin"));
}

TEST_F(SnapshotTest, HostObjectTheCodecRefusesIsSavedAsNull) {
    host_.host_encodehandle = RefuseAll;
    vesk_close(state_);
    state_ = nullptr;
    Load("type unit extends handle\nglobals\n unit hero = null\nendglobals\n");
    // The address of a local is enough for a host object, since the codec refuses it and nothing
    // looks inside.
    int object = 0;
    vesk_pushlighthandle(state_, &object, "unit");
    vesk_copy(find_global(state_, "hero"), &state_->stack[state_->top - 1]);
    vesk_discard(state_, 1);
    Stream stream = Save();
    ASSERT_TRUE(Read(stream));
    EXPECT_EQ(find_global(state_, "hero")->data, nullptr);
}

TEST_F(SnapshotTest, RepeatedGlobalNamesRoundTripInOrder) {
    vesk_close(state_);
    state_ = nullptr;
    Load("globals\n integer twice = 1\nendglobals\nglobals\n integer twice = 2\nendglobals\n");
    Stream stream = Save();
    int n = 0;
    // The list runs from newest to oldest, so the newer `twice` becomes 10 and the older 11. Both
    // values differ from the saved ones, and the read has to undo both.
    for (vesk_variable_t *v = state_->globals; v; v = v->next)
        if (std::strcmp(v->name, "twice") == 0) *static_cast<int32_t *>(v->value.data) = 10 + n++;
    ASSERT_TRUE(Read(stream));
    std::vector<int32_t> values;
    for (vesk_variable_t *v = state_->globals; v; v = v->next)
        if (std::strcmp(v->name, "twice") == 0) values.push_back(*static_cast<int32_t *>(v->value.data));
    // Matching by name alone would put both records into the newest global. The expected 2, 1
    // shows that equal names are paired in list order.
    EXPECT_EQ(values, (std::vector<int32_t>{2, 1}));
}

}  // namespace

namespace {

TEST_F(SnapshotTest, CombinedBooleanExpressionIsSavedAsNullAndTheSaveLoads) {
    vesk_close(state_);
    state_ = nullptr;
    Load("type boolexpr extends handle\nglobals\n boolexpr single = null\n boolexpr both = null\nendglobals\n"
         "function yes takes nothing returns boolean\n return true\nendfunction\n");
    // A combined expression is a separate record with no function name of its own, so there is no
    // name to save it under, unlike `single`, which points straight at yes.
    vesk_function_t *record = vesk_makeboolexpr(VESK_BOOLEXPR_AND, Function("yes"), Function("yes"));
    const struct {
        const char *global;
        vesk_function_t *function;
    } holds[] = {{"single", Function("yes")}, {"both", record}};
    for (const auto &h : holds) {
        vesk_pushlighthandle(state_, h.function, "boolexpr");
        vesk_copy(find_global(state_, h.global), &state_->stack[state_->top - 1]);
        vesk_discard(state_, 1);
    }
    testing::internal::CaptureStderr();
    Stream stream = Save();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "VESK snapshot: combined boolexpr handle saved as null\n");
    ASSERT_TRUE(Read(stream));
    EXPECT_EQ(find_global(state_, "single")->data, Function("yes"));
    EXPECT_EQ(find_global(state_, "both")->data, nullptr);
    // The test owns this record, as the light handle did not take it over. It is freed once the
    // read has set `both` to null, so nothing still points at it.
    vesk_free(record);
}

int hero;  // the one host unit
int HeroId(void *object) { return object == &hero ? 7 : 0; }
// The comma expression stores the id and then yields 1 for success; for other objects the id is
// left untouched and 0 refuses them. The 7 must agree with HeroId and DecodeHero.
int EncodeHero(const char *, void *object, uint32_t *id) { return object == &hero ? (*id = 7, 1) : 0; }
void *DecodeHero(const char *type, uint32_t id) { return std::strcmp(type, "unit") == 0 && id == 7 ? &hero : nullptr; }

TEST_F(SnapshotTest, HandleIdTableComesBackWithTheSnapshot) {
    host_.host_handleid = HeroId;
    host_.host_encodehandle = EncodeHero;
    host_.host_decodehandle = DecodeHero;
    const char *script =
        "type unit extends handle\nnative Hero takes nothing returns unit\n"
        "function toid takes unit u returns integer\n return u\nendfunction\n"
        "function fromid takes integer i returns unit\n return i\nendfunction\n"
        "function remember takes nothing returns integer\n return toid(Hero())\nendfunction\n"
        "function recall takes nothing returns unit\n return fromid(7)\nendfunction\n";
    // The host function is stored in the function record, which goes away with its state, so it
    // has to be set again after each load.
    auto load = [&] {
        vesk_close(state_);
        state_ = nullptr;
        Load(script);
        Function("Hero")->host_function = [](vesk_state_t *s, const char *) {
            return vesk_pushlighthandle(s, &hero, "unit");
        };
    };
    load();
    // toid returns a unit as an integer, which yields the host's id 7 and enters the hero in the
    // state's id table, the part under test.
    ASSERT_EQ(vesk_callbyname(state_, "remember", 0), 1);
    EXPECT_EQ(vesk_checkinteger(state_, -1), 7);
    vesk_discard(state_, 1);
    Stream stream = Save();
    // A new state in which remember has not run, so its id table can know 7 only from the
    // snapshot.
    load();
    ASSERT_TRUE(Read(stream));
    testing::internal::CaptureStderr();
    // fromid returns the integer 7 as a unit, the opposite conversion, which needs the table to
    // get from the id back to the object.
    ASSERT_EQ(vesk_callbyname(state_, "recall", 0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // no "return bug" line: the id is known
    EXPECT_EQ(state_->stack[state_->top - 1].data, &hero);
    vesk_discard(state_, 1);
}

}  // namespace

