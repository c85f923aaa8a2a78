// Credentials: where eos.cfg is looked for, how its lines are read, the environment's precedence,
// the 128-character limit and the messages of a setup that cannot start.
#include <cstring>
#include <map>

#include "tests/online/online_fixture.h"

namespace online_test {
namespace {

// Checks how the five credentials are gathered, first through the parser alone and then through
// the whole setup. The parser tests hand Online_ParseConfig a ReadMemory callback over a string,
// whose chunk size decides where one read stops and the next begins. The fixture tests write real
// files and set environment variables, then call Online_ReadCredentials or Online_Begin and
// compare values, status and log text. Both folders and variables belong to the whole process, so
// each case must set up its own and clear what the one before left.
struct memory_reader_t {
    std::string text;
    size_t at = 0;
    size_t chunk;  // bytes per read, to move line ends across read boundaries
};

// Hands out the smallest of the caller's buffer size, the chunk and what remains, so it returns 0
// once the text is used up. A chunk of 0 would look like the end of the file at once.
long ReadMemory(void *context, char *buffer, unsigned long size) {
    auto *r = static_cast<memory_reader_t *>(context);
    const size_t n = std::min({static_cast<size_t>(size), r->chunk, r->text.size() - r->at});
    memcpy(buffer, r->text.data() + r->at, n);
    r->at += n;
    return static_cast<long>(n);
}

const std::string kProduct = "QLM_EOS_PRODUCT_ID";
const std::string kClient = "QLM_EOS_CLIENT_ID";

struct parse_case_t {
    const char *name;
    std::string text;
    // When false, the parser must also report the product key as the bad one, so a failing case
    // has to put its fault in that key.
    bool ok;
    std::map<int, std::string> values;  // keys not named stay empty
};

TEST(OnlineConfigParse, LinesAreReadWhole) {
    // The long cases place a valid key name deep inside an overlong line. With 511-byte reads the
    // 601-character comment ends 90 bytes into the second read, and the client key after it must
    // still count as part of the comment.
    const parse_case_t cases[] = {
        {"plain", kProduct + "=abc\n" + kClient + "=def", true, {{ONLINE_KEY_PRODUCT, "abc"}, {ONLINE_KEY_CLIENT, "def"}}},
        {"comment with a key", "#" + kProduct + "=x\n", true, {}},
        {"CRLF ends the value", kProduct + "=abc\r\n" + kClient + "=d\r\r\n", true,
         {{ONLINE_KEY_PRODUCT, "abc"}, {ONLINE_KEY_CLIENT, "d"}}},
        {"carriage return mid-line", kProduct + "=ab\rcd\n", true, {{ONLINE_KEY_PRODUCT, "ab"}}},
        {"no equals sign", kProduct + "\n", true, {}},
        {"unknown key and spaced key", "OTHER=1\n " + kProduct + "=x\n" + kProduct + " =y\n", true, {}},
        {"later line wins", kProduct + "=a\n" + kProduct + "=bb\n", true, {{ONLINE_KEY_PRODUCT, "bb"}}},
        {"128 characters pass", kProduct + "=" + std::string(128, 'v') + "\n", true,
         {{ONLINE_KEY_PRODUCT, std::string(128, 'v')}}},
        {"129 characters fail", kProduct + "=" + std::string(129, 'v') + "\n", false, {}},
        {"long comment's tail is no line", "#" + std::string(600, 'c') + kClient + "=x\n", true, {}},
        {"long junk's tail is no line", std::string(520, 'j') + kClient + "=x\n", true, {}},
        {"long value stays one line", kProduct + "=" + std::string(600, 'v') + "\n" + kClient + "=x\n", false, {}},
        {"value equals sign kept", kProduct + "=a=b\n", true, {{ONLINE_KEY_PRODUCT, "a=b"}}},
    };
    for (const parse_case_t &c : cases) {
        // The same text must parse alike however it is cut. One byte per read splits every key,
        // value and CRLF pair.
        for (size_t chunk : {size_t{511}, size_t{7}, size_t{1}}) {
            SCOPED_TRACE(std::string(c.name) + " chunk " + std::to_string(chunk));
            memory_reader_t reader{c.text, 0, chunk};
            online_keys_t keys{};
            // Starts at a value that is no key index, so a parser that fails without naming the
            // key is caught.
            int bad = -1;
            EXPECT_EQ(Online_ParseConfig(ReadMemory, &reader, &keys, &bad), c.ok);
            if (!c.ok) {
                EXPECT_EQ(bad, ONLINE_KEY_PRODUCT);
                continue;
            }
            // Goes over all keys, not just the expected ones, so a value stored under the wrong
            // key fails too.
            for (int k = 0; k < ONLINE_KEYS; ++k) {
                auto it = c.values.find(k);
                EXPECT_EQ(keys.value[k], it == c.values.end() ? std::string() : it->second) << online_key_names[k];
            }
        }
    }
}

// Only the product value varies; it serves as a mark that tells which file the credentials were
// read from.
std::string AllKeysFile(const std::string &product) {
    std::string text;
    for (int k = 0; k < ONLINE_KEYS; ++k)
        text += std::string(online_key_names[k]) + "=" + (k == ONLINE_KEY_PRODUCT ? product : kKeyValues[k]) + "\n";
    return text;
}

class OnlineCredentials : public OnlineTest {};

// Removes the process's folders once every test has run.
class CleanRoot : public ::testing::Environment {
  public:
    // The fixture removes each test's own folder and the shared eos.cfg, but leaves the share
    // folder and the process root for this.
    void TearDown() override { std::filesystem::remove_all(OnlineTestRoot()); }
};
// The initializer runs before main, which registers the environment ahead of the test run.
// GoogleTest takes ownership of the object, so it must not be deleted here.
const auto *const clean_root = ::testing::AddGlobalTestEnvironment(new CleanRoot);

TEST_F(OnlineCredentials, SetupReportsWhatIsMissingOrTooLong) {
    struct case_t {
        const char *name;
        std::string file;                           // the file QLM_EOS_CONFIG names; empty: a missing file
        std::map<std::string, std::string> env;     // on top of all five keys, "" unsets one
        bool ok;
        const char *status;
        const char *err;
    };
    // In the third row all five keys are also in the environment, yet the overlong file value
    // still fails the setup: the file's length check comes before any override.
    const case_t cases[] = {
        {"missing file, keys in the environment", "", {}, true, "Signing in to Internet games...", ""},
        {"no secret", "", {{"QLM_EOS_CLIENT_SECRET", ""}}, false, "Internet service configuration is incomplete.",
         "EOS setup is missing QLM_EOS_CLIENT_SECRET\n"},
        {"file value too long", kProduct + "=" + std::string(129, 'p') + "\n", {}, false,
         "EOS configuration value for QLM_EOS_PRODUCT_ID is too long.",
         "EOS configuration value for QLM_EOS_PRODUCT_ID is too long.\n"},
        {"environment value too long", "", {{kProduct, std::string(129, 'p')}}, false,
         "EOS environment value for QLM_EOS_PRODUCT_ID is too long.",
         "EOS environment value for QLM_EOS_PRODUCT_ID is too long.\n"},
        {"128 in the environment", "", {{kProduct, std::string(128, 'p')}}, true, "Signing in to Internet games...", ""},
        {"commented key is missing", "#" + kProduct + "=x\n", {{kProduct, ""}}, false,
         "Internet service configuration is incomplete.", "EOS setup is missing QLM_EOS_PRODUCT_ID\n"},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.name);
        SetAllKeysInEnvironment();
        // An empty value removes the variable that SetAllKeysInEnvironment has just set, so this
        // loop must come after that call.
        for (const auto &[k, v] : c.env) {
            if (v.empty())
                unsetenv(k.c_str());
            else
                setenv(k.c_str(), v.c_str(), 1);
        }
        const std::string path = (root_ / "named.cfg").string();
        // The path is the same for every case, so a file from an earlier one would otherwise be
        // read where a missing file is meant.
        std::filesystem::remove(path);
        if (!c.file.empty())
            WriteFile(path, c.file);
        setenv("QLM_EOS_CONFIG", path.c_str(), 1);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Online_Begin(), c.ok);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_STREQ(Online_Status(), c.status);
        EXPECT_EQ(err, c.err);
        // Messages may name a key but must not print any of the fixture's credential values.
        for (const char *value : kKeyValues)
            EXPECT_EQ(err.find(value), std::string::npos);
        EXPECT_EQ(Online_PlatformExists(), c.ok);
        // Ends the service a successful case started, so the next Online_Begin works from the new
        // credentials.
        Online_Shutdown();
        for (const char *key : online_key_names)
            unsetenv(key);
    }
}

TEST_F(OnlineCredentials, FileIsLookedForInTheUserFolderThenTheShare) {
    online_keys_t keys{};
    // QLM_EOS_CONFIG set but empty counts as unset.
    setenv("QLM_EOS_CONFIG", "", 1);
    WriteFile(SharedConfig(), AllKeysFile("from-share"));
    ASSERT_TRUE(Online_ReadCredentials(&keys));
    EXPECT_STREQ(keys.value[ONLINE_KEY_PRODUCT], "from-share");

    // Cleared before each read, so a value left from the previous one cannot satisfy the check.
    // The shared file still exists here, which shows that the user folder wins.
    keys = {};
    WriteFile(root_ / "user" / "eos.cfg", AllKeysFile("from-user"));
    ASSERT_TRUE(Online_ReadCredentials(&keys));
    EXPECT_STREQ(keys.value[ONLINE_KEY_PRODUCT], "from-user");

    // A named file that does not open leaves only the environment, not the folders.
    keys = {};
    setenv("QLM_EOS_CONFIG", (root_ / "absent.cfg").c_str(), 1);
    ::testing::internal::CaptureStderr();
    // Both folders still hold complete files, so success would mean they were searched. All five
    // keys are absent, but the message names just the product key.
    EXPECT_FALSE(Online_ReadCredentials(&keys));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "EOS setup is missing QLM_EOS_PRODUCT_ID\n");

    // The environment beats the file, key by key.
    keys = {};
    // The temporary string lives until the call ends, and setenv copies it.
    setenv("QLM_EOS_CONFIG", WriteFile(root_ / "named.cfg", AllKeysFile("from-file")).c_str(), 1);
    setenv("QLM_EOS_CLIENT_ID", "from-env", 1);
    ASSERT_TRUE(Online_ReadCredentials(&keys));
    EXPECT_STREQ(keys.value[ONLINE_KEY_PRODUCT], "from-file");
    EXPECT_STREQ(keys.value[ONLINE_KEY_CLIENT], "from-env");
}

}  // namespace
}  // namespace online_test
