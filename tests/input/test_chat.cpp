// The chat line: opened by messagemode, typed text without quotes or line breaks, the 199-byte
// limit that never splits a character, Backspace by characters, Enter sending "say", Escape not.
#include "input_fixture.h"

namespace {

class Chat : public InputTest {};

TEST_F(Chat, TypedLineIsSentAsSayWithoutQuotes) {
    Cmd_ExecuteString("messagemode");
    ASSERT_TRUE(CL_ChatActive());
    Pass({TextEvent("a\"b"), TextEvent("\r\n"), KeyEvent(true, SDLK_RETURN)});
    EXPECT_EQ(SentCommands(), std::vector<std::string>{"say ab"});
    EXPECT_EQ(cls.key_dest, key_game);
    EXPECT_STREQ(CL_ChatText(), "");
}

TEST_F(Chat, EscapeSendsNothingAndKeysStayOutOfTheBindings) {
    Key_SetBinding('q', 0, "probe");
    Cmd_ExecuteString("messagemode");
    Pass({KeyEvent(true, SDLK_q), TextEvent("q"), KeyEvent(true, SDLK_ESCAPE)});
    EXPECT_TRUE(SentCommands().empty());
    EXPECT_TRUE(RanLines().empty());
    EXPECT_EQ(cls.key_dest, key_game);
}

TEST_F(Chat, LineStopsAt199BytesOnACharacterBoundary) {
    Cmd_ExecuteString("messagemode");
    const std::string filler(198, 'x');
    std::vector<SDL_Event> typing;  // an SDL text event holds at most 31 bytes
    for (size_t at = 0; at < filler.size(); at += 22)
        typing.push_back(TextEvent(filler.substr(at, 22).c_str()));
    typing.push_back(TextEvent("\xc3\xa9"));
    typing.push_back(TextEvent("yz"));
    Pass(typing);
    EXPECT_EQ(std::string(CL_ChatText()), filler + "y") << "the two-byte character does not fit, one more byte does";
    Pass({KeyEvent(true, SDLK_BACKSPACE), TextEvent("\xc3\xa9!")});
    EXPECT_EQ(std::string(CL_ChatText()), filler);
    Pass({KeyEvent(true, SDLK_BACKSPACE), TextEvent("\xc3\xa9"), KeyEvent(true, SDLK_BACKSPACE)});
    EXPECT_EQ(std::string(CL_ChatText()), filler.substr(1)) << "Backspace takes a whole character";
    Pass({KeyEvent(true, SDLK_ESCAPE)});
}

TEST_F(Chat, OpensOnlyInAnActiveGame) {
    cls.state = ca_connected;
    Cmd_ExecuteString("messagemode");
    EXPECT_FALSE(CL_ChatActive());
    cls.state = ca_active;
    cls.key_dest = key_menu;
    Cmd_ExecuteString("messagemode");
    EXPECT_EQ(cls.key_dest, key_menu);
    cls.key_dest = key_game;
    Cmd_ExecuteString("messagemode");
    ASSERT_TRUE(CL_ChatActive());
    Pass({TextEvent("hi")});
    cls.state = ca_connected;  // the connection went while typing: the line is dropped
    Pass({KeyEvent(true, SDLK_RETURN)});
    EXPECT_TRUE(SentCommands().empty());
    EXPECT_EQ(cls.key_dest, key_game);
}

}  // namespace
