// The actions over the recording fake: exact input sequences and answers.
#include "cua_actions/windows/actions.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "cua_actions/windows/keys.h"
#include "cua_actions/windows/recording_desktop.h"

namespace nalvo::cua_actions::windows {
namespace {

using Json = nlohmann::json;
using Lines = std::vector<std::string>;

// Runs actions one after another on one fake desktop and one index. Only the log starts afresh
// with each call: the clipboard, the stderr lines, the screen size and the refusal hooks carry
// over, so a test that needs a clean desktop makes a new Session.
struct Session {
  RecordingDesktop desktop;
  AppIndex index;
  Json operator()(const std::string& action, const Json& params = Json::object()) {
    // Cleared before the call, not after it, so the log can still be read once the result is back
    // and holds that call's records alone.
    desktop.log.clear();
    return dispatch(desktop, index, action, params);
  }
};

// Json::parse throws on malformed text, so a mistyped literal fails the test instead of passing on
// as a null value.
Json P(const char* text) { return Json::parse(text); }

TEST(Dispatch, NamesAreExactAndUnknownOnesAnswerAnError) {
  Session run;
  EXPECT_EQ(run("check_permissions").dump(), R"({"data":{"accessibility":true,"screen_recording":true},"ok":true})");
  // check_permissions reads no params, so even null in their place gives the normal answer.
  EXPECT_EQ(run("check_permissions", Json(nullptr))["ok"], true);
  EXPECT_EQ(run("Screenshot").dump(), R"({"error":"Unknown CUA action: Screenshot","ok":false})");
  EXPECT_EQ(run("").dump(), R"({"error":"Unknown CUA action: ","ok":false})");
  // A lone 0xFF byte is not valid UTF-8, and nlohmann's dump() throws on such a string. The name
  // is therefore sanitized before it enters the message, and the byte comes back as U+FFFD, which
  // is EF BF BD in UTF-8.
  EXPECT_EQ(run(std::string("bad\xff"))["error"], "Unknown CUA action: bad\xEF\xBF\xBD");
}

TEST(Dispatch, MalformedParamsNeverCrash) {
  Session run;
  // Four values that are no object at all, then an object whose members all have the wrong type.
  // Both kinds must read as "missing", so every action gives the same error for all five.
  const Json bad_params[] = {Json::array({1, 2}), Json("text"), Json(nullptr), Json(7),
                             P(R"({"position":"0.5","text":5,"key":[],"app_name":{},"script":null})")};
  // drag names position1 because it is read first. press_combination skips each key that is not
  // text and then complains about the count, so it never says which key was wrong.
  const std::pair<const char*, const char*> expect[] = {
      {"click", "Missing position"}, {"right_click", "Missing position"}, {"move", "Missing position"},
      {"scroll", "Missing position"}, {"drag", "Missing position1"},     {"type", "Missing text"},
      {"press", "Missing key"},       {"press_combination", "Need at least 2 keys"},
      {"open_app", "Missing app_name"}, {"run_applescript", "Missing script"}};
  for (const Json& params : bad_params)
    for (auto [action, error] : expect) {
      Json r = run(action, params);
      EXPECT_EQ(r.dump(), Json({{"error", error}, {"ok", false}}).dump()) << action << " " << params;
      // An empty log shows that the params are read before the first cursor move, clipboard access
      // or program start, so a bad request leaves the desktop untouched.
      EXPECT_TRUE(run.desktop.log.empty()) << action;
    }
}

// The fake screen is 1920x1080, so 0.5,0.5 lands on 960,540. The pair 500,500 is read on the
// 0-1000 scale and gives the same pixel, hence the same log. In the right click the third number,
// 7, is ignored: it neither fails the request nor switches the scale.
TEST(Pointer, ClickPlacesThenPressesWithPauses) {
  Session run;
  const Lines left = {"cursor 960,540", "pause 50", "mouse left_down", "pause 50", "mouse left_up", "pause 100"};
  EXPECT_EQ(run("click", P(R"({"position":[0.5,0.5]})")).dump(), R"({"ok":true})");
  EXPECT_EQ(run.desktop.log, left);
  run("click", P(R"({"position":[500,500]})"));
  EXPECT_EQ(run.desktop.log, left);
  run("right_click", P(R"({"position":[0.5,0.5,7]})"));
  EXPECT_EQ(run.desktop.log, (Lines{"cursor 960,540", "pause 50", "mouse right_down", "pause 50",
                                    "mouse right_up", "pause 100"}));
}

TEST(Pointer, PositionTable) {
  struct Case {
    const char* position;
    const char* cursor;
  };
  // One number above 1 puts both on the 0-1000 scale: in [500,0.5] the y becomes 0.5 / 1000 * 1080
  // = 0.54, cut to 0. [1,1] is not above 1, so it means the full width and height. Fractions of a
  // pixel are dropped (0.9999 * 1920 = 1919.8 gives 1919), negative positions are kept, and huge
  // ones stop at the 32-bit limits.
  const Case cases[] = {
      {"[1000,1000]", "cursor 1920,1080"}, {"[0,500]", "cursor 0,540"},  // either above 1: 0-1000 scale
      {"[500,0.5]", "cursor 960,0"},       {"[1,1]", "cursor 1920,1080"},
      {"[0.9999,0]", "cursor 1919,0"},     {"[-0.5,0.25]", "cursor -960,270"},
      {"[1e300,1e300]", "cursor 2147483647,2147483647"}, {"[-1e300,0]", "cursor -2147483648,0"},
  };
  for (const Case& c : cases) {
    Session run;
    run("move", Json{{"position", Json::parse(c.position)}});
    EXPECT_EQ(run.desktop.log, Lines{c.cursor}) << c.position;
  }
  Session run;
  // JSON text has no way to write NaN, so this value is built in code. The NaN coordinate becomes
  // 0 while the other is still scaled: 0.5 * 1080 = 540.
  run("move", Json{{"position", {std::numeric_limits<double>::quiet_NaN(), 0.5}}});
  EXPECT_EQ(run.desktop.log, Lines{"cursor 0,540"});
  // click needs two real numbers: one number alone, numeric strings, a null and an object are all
  // refused as a missing position, before the cursor moves.
  for (const char* bad : {"[0.5]", R"(["0.5","0.5"])", "[0.5,null]", "{}"}) {
    EXPECT_EQ(run("click", Json{{"position", Json::parse(bad)}})["error"], "Missing position") << bad;
    EXPECT_TRUE(run.desktop.log.empty());
  }
}

TEST(Pointer, ScrollAmounts) {
  struct Case {
    const char* amount;  // nullptr: absent
    int notches;
    const char* wheel;
  };
  // Worked rows: 4294967297 is 2^32 + 1, so its low 32 bits give 1 notch. -4294967395 leaves -99,
  // which is capped at 25. The low bits of 4294967295 read as -1, which would reverse the wheel,
  // so the amount saturates upwards and is then capped at 25. For -2147483648 the magnitude is
  // taken in 64 bits, since its positive form does not fit in 32.
  const Case cases[] = {
      {nullptr, 5, "mouse wheel +120"},         {"2.5", 5, "mouse wheel +120"},
      {"\"10\"", 5, "mouse wheel +120"},        {"-3", 3, "mouse wheel -120"},
      {"0", 0, ""},                             {"100", 25, "mouse wheel +120"},
      {"1", 1, "mouse wheel +120"},
      // The low 32 bits count while they keep the direction...
      {"4294967297", 1, "mouse wheel +120"},    {"-4294967297", 1, "mouse wheel -120"},
      {"-4294967395", 25, "mouse wheel -120"},
      // ...and the amount saturates where they would turn it or stop it.
      {"4294967295", 25, "mouse wheel +120"},   {"4294967296", 25, "mouse wheel +120"},
      {"2147483648", 25, "mouse wheel +120"},   {"-2147483648", 25, "mouse wheel -120"},
      {"9223372036854775807", 25, "mouse wheel +120"}, {"-9223372036854775808", 25, "mouse wheel -120"},
      // Beyond the 64-bit range, or not an integer: the default.
      {"18446744073709551615", 5, "mouse wheel +120"}, {"-9223372036854775809", 5, "mouse wheel +120"},
      {"-1e30", 5, "mouse wheel +120"},         {"-3.0", 5, "mouse wheel +120"},
      {"-1e2", 5, "mouse wheel +120"},
  };
  for (const Case& c : cases) {
    Session run;
    Json params = {{"position", {0.5, 0.5}}};
    // The member is left out for a nullptr row, which is the absent case. The others are parsed
    // from text, so a row can hold numbers that no 64-bit C++ literal could.
    if (c.amount) params["amount"] = Json::parse(c.amount);
    EXPECT_EQ(run("scroll", params)["ok"], true);
    // The cursor is placed and the pause made even for an amount of 0, which then turns nothing
    // and still succeeds. Each notch is a wheel record of its own followed by 3 ms, not one record
    // with a large delta.
    Lines expect = {"cursor 960,540", "pause 50"};
    for (int i = 0; i < c.notches; ++i) {
      expect.push_back(c.wheel);
      expect.push_back("pause 3");
    }
    EXPECT_EQ(run.desktop.log, expect) << (c.amount ? c.amount : "absent");
  }
  Session run;
  EXPECT_EQ(run("scroll", P(R"({"amount":3})"))["error"], "Missing position");
}

// drag reads positions leniently: the "a" is dropped and 0.2, 0.3 remain, which is 384,324 on this
// screen. With both ends equal each step places the same point, yet the moves are still sent.
TEST(Pointer, DragSkipsNonNumbersAndRepeatsOnePoint) {
  Session run;
  EXPECT_EQ(run("drag", P(R"({"position1":[0.2,"a",0.3],"position2":[0.2,0.3]})")).dump(), R"({"ok":true})");
  const Lines& log = run.desktop.log;
  // Four records come before the steps (cursor, pause, button down, pause), then 30 steps of
  // cursor, move and pause, and last the final cursor, a pause and the button release.
  ASSERT_EQ(log.size(), 4u + 90u + 3u);
  EXPECT_EQ(log.front(), "cursor 384,324");
  for (size_t i = 4; i < 94; i += 3) {
    EXPECT_EQ(log[i], "cursor 384,324");
    EXPECT_EQ(log[i + 1], "mouse move");
  }
  EXPECT_EQ(log.back(), "mouse left_up");
}

TEST(Pointer, DragSteps) {
  Session run;
  run("drag", P(R"({"position1":[0,0],"position2":[0.5,0.5]})"));
  const Lines& log = run.desktop.log;
  ASSERT_EQ(log.size(), 97u);
  EXPECT_EQ((Lines(log.begin(), log.begin() + 4)), (Lines{"cursor 0,0", "pause 50", "mouse left_down", "pause 50"}));
  // The first of 30 steps covers a thirtieth of the way: 960 / 30 = 32 and 540 / 30 = 18.
  EXPECT_EQ(log[4], "cursor 32,18");
  EXPECT_EQ(log[5], "mouse move");
  EXPECT_EQ(log[6], "pause 10");
  // Index 91 is 4 + 29 * 3, the cursor record of the thirtieth step, where the path is complete.
  // The end point is then placed once more before the release, so the same line shows up again in
  // the tail.
  EXPECT_EQ(log[91], "cursor 960,540");
  EXPECT_EQ((Lines(log.end() - 3, log.end())), (Lines{"cursor 960,540", "pause 50", "mouse left_up"}));
}

// Both positions are read before their lengths are compared. A one-number position1 is thus
// reported as a missing position2 when that is absent, and as "Invalid positions" only when both
// are arrays. A plain string is no position at all.
TEST(Pointer, DragErrors) {
  Session run;
  EXPECT_EQ(run("drag", P(R"({"position1":[0.5]})"))["error"], "Missing position2");
  EXPECT_EQ(run("drag", P(R"({"position2":[0.5,0.5]})"))["error"], "Missing position1");
  EXPECT_EQ(run("drag", P(R"({"position1":[0.5],"position2":[0.5,0.5]})"))["error"], "Invalid positions");
  EXPECT_EQ(run("drag", P(R"({"position1":"x","position2":[0.5,0.5]})"))["error"], "Missing position1");
  EXPECT_TRUE(run.desktop.log.empty());
}

TEST(Keys, NameTable) {
  RecordingDesktop d;
  struct Case {
    const char* name;
    int vk;  // -1: none
    bool shift;
  };
  // The names follow no single keyboard: "delete" gives 0x08, the Backspace key, and only
  // "forward_delete" gives 0x2E, while "cmd" gives 0x11, which is Ctrl. "!" shares 0x31 with the
  // digit 1 and asks for Shift. Function keys end at f12.
  const Case cases[] = {
      {"enter", 0x0D, false}, {"return", 0x0D, false}, {"ret", 0x0D, false},    {"esc", 0x1B, false},
      {"delete", 0x08, false}, {"forward_delete", 0x2E, false}, {"pageup", 0x21, false},
      {"f1", 0x70, false},    {"f12", 0x7B, false},    {"f13", -1, false},      {"win", 0x5B, false},
      {"cmd", 0x11, false},   {"option", 0x12, false}, {"a", 0x41, false},      {"z", 0x5A, false},
      {"7", 0x37, false},     {".", 0xBE, false},      {"[", 0xDB, false},      {"-", 0xBD, false},
      {"!", 0x31, true},      {"\xC3\xA9", -1, false}, {"", -1, false},         {"ab", -1, false},
      {"Enter", -1, false},  // the table holds lower-case names only
  };
  for (const Case& c : cases) {
    auto k = win_key_name_to_vk(d, c.name);
    if (c.vk < 0) {
      EXPECT_FALSE(k) << c.name;
    } else {
      // ASSERT rather than EXPECT: it leaves the test before the lines below dereference an empty
      // optional.
      ASSERT_TRUE(k) << c.name;
      EXPECT_EQ(k->vk, c.vk) << c.name;
      EXPECT_EQ(k->shift, c.shift) << c.name;
    }
  }
  // Quotes, a "Key." prefix and upper case are removed before aliases apply, so "cmd" becomes
  // "ctrl", "alt" becomes "option" and "delete" becomes "backspace".
  EXPECT_EQ(normalize_combination_key("'Key.CMD'"), "ctrl");
  EXPECT_EQ(normalize_combination_key("\"Alt\""), "option");
  EXPECT_EQ(normalize_combination_key("Key.delete"), "backspace");
  // The prefix is matched in its exact case and before lower-casing, so "KEY." is not removed and
  // stays in the name as "key.".
  EXPECT_EQ(normalize_combination_key("KEY.ESC"), "key.esc");
  // For a single press a repeated prefix is removed completely, and lower-casing reaches beyond
  // ASCII: the two-byte capital E with acute becomes its small form.
  EXPECT_EQ(normalize_press_key("Key.Key.enter"), "enter");
  EXPECT_EQ(normalize_press_key("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
}

TEST(Keys, LettersAndDigitsDoNotDependOnTheLayout) {
  // A Cyrillic layout: no key types a Latin letter, and the full stop sits
  // on the key that types "/" in the United States.
  Session run;
  // This layout knows two characters and answers nothing for the rest, so "a", "Z" and "7" can get
  // their codes only from somewhere other than the layout. Both "a" and the Cyrillic letter end at
  // 0x41.
  run.desktop.on_layout_key = [](char32_t c) -> std::optional<LayoutKey> {
    if (c == '.') return LayoutKey{0xBF};
    if (c == 0x0444) return LayoutKey{0x41};  // CYRILLIC SMALL LETTER EF
    return std::nullopt;
  };
  struct Case {
    const char* key;
    Lines input;
  };
  const Case presses[] = {
      {"a", {"key 0x41 down", "key 0x41 up"}},
      {"Z", {"key 0x5A down", "key 0x5A up"}},
      {"7", {"key 0x37 down", "key 0x37 up"}},
      {".", {"key 0xBF down", "key 0xBF up"}},  // the layout's own key
      {"[", {"key 0xDB down", "key 0xDB up"}},  // not on the layout: the US key
      {"\xD1\x84", {"key 0x41 down", "key 0x41 up"}},
  };
  for (const Case& c : presses) {
    EXPECT_EQ(run("press", Json{{"key", c.key}}).dump(), R"({"ok":true})") << c.key;
    EXPECT_EQ(run.desktop.input_only(), c.input) << c.key;
  }
  // Neither the layout nor the fixed names have this character, so the press fails, and the
  // message repeats it.
  EXPECT_EQ(run("press", Json{{"key", "\xC3\xA9"}})["error"], "Unknown key: \xC3\xA9");
  // The shortcut works although no key of this layout types a Latin "c": Ctrl goes down with 0x43,
  // the code of the letter itself.
  EXPECT_EQ(run("press_combination", P(R"({"key1":"ctrl","key2":"c"})"))["ok"], true);
  EXPECT_EQ(run.desktop.input_only(), (Lines{"key 0x11 down", "key 0x43 down", "key 0x43 up", "key 0x11 up"}));
}

TEST(Keys, RefusedInputReleasesEveryKeyPressed) {
  struct Case {
    const char* action;
    const char* params;
    const char* refused;  // the record the system refuses
    Lines input;
  };
  // A key whose press was refused never went down, so it gets no release; those before it are
  // released latest first. In the second row Shift is refused, so "t" is not even tried. In the
  // last row the paste is refused after the text reached the clipboard, which is still emptied
  // because nothing had been saved.
  const Case cases[] = {
      {"press_combination", R"({"key1":"ctrl","key2":"shift","key3":"t"})", "key 0x54 down",
       {"key 0x11 down", "key 0x10 down", "key 0x54 down refused", "key 0x10 up", "key 0x11 up"}},
      {"press_combination", R"({"key1":"ctrl","key2":"shift","key3":"t"})", "key 0x10 down",
       {"key 0x11 down", "key 0x10 down refused", "key 0x11 up"}},
      {"press", R"({"key":"!"})", "key 0x31 down", {"key 0x10 down", "key 0x31 down refused", "key 0x10 up"}},
      {"press", R"({"key":"a"})", "key 0x41 down", {"key 0x41 down refused"}},
      {"type", R"({"text":"pw"})", "key 0x56 down",
       {"clipboard set private \"pw\"", "key 0x11 down", "key 0x56 down refused", "key 0x11 up", "clipboard clear"}},
  };
  for (const Case& c : cases) {
    Session run;
    const std::string refused = c.refused;
    // The hook sees the record as it would be logged, without the " refused" ending that the fake
    // adds when the hook answers true.
    run.desktop.refuse_input = [&](const std::string& line) { return line == refused; };
    EXPECT_EQ(run(c.action, P(c.params)).dump(), R"({"error":"Keyboard input was refused by the system","ok":false})")
        << c.params;
    EXPECT_EQ(run.desktop.input_only(), c.input) << c.params << " " << c.refused;
  }
  // A refused release is tried again; the others are released all the same.
  Session run;
  // A release gets three attempts, so two refusals still end in success. The count goes down only
  // for the matching record, because && skips refusals-- for all others.
  int refusals = 2;
  run.desktop.refuse_input = [&](const std::string& line) { return line == "key 0x43 up" && refusals-- > 0; };
  EXPECT_EQ(run("press_combination", P(R"({"key1":"ctrl","key2":"c"})")).dump(), R"({"ok":true})");
  EXPECT_EQ(run.desktop.input_only(), (Lines{"key 0x11 down", "key 0x43 down", "key 0x43 up refused",
                                             "key 0x43 up refused", "key 0x43 up", "key 0x11 up"}));
  // Now every attempt to release "c" is refused. The action reports failure, but Ctrl must still
  // come up, or it would stay held for the whole desktop.
  run.desktop.refuse_input = [](const std::string& line) { return line == "key 0x43 up"; };
  EXPECT_EQ(run("press_combination", P(R"({"key1":"ctrl","key2":"c"})"))["ok"], false);
  EXPECT_EQ(run.desktop.input_only().back(), "key 0x11 up");
}

TEST(Pointer, RefusedInputReleasesTheButton) {
  Session run;
  // The first refused move ends the steps, so one move appears instead of 30. The button is
  // released all the same, and the drag reports the refusal even though that release worked.
  run.desktop.refuse_input = [](const std::string& line) { return line == "mouse move"; };
  EXPECT_EQ(run("drag", P(R"({"position1":[0.1,0.1],"position2":[0.5,0.5]})"))["error"],
            "Mouse input was refused by the system");
  Lines mouse;
  for (const std::string& l : run.desktop.input_only())
    if (l.rfind("mouse", 0) == 0) mouse.push_back(l);
  EXPECT_EQ(mouse, (Lines{"mouse left_down", "mouse move refused", "mouse left_up"}));
  // One refused release is made good by the second attempt, so the click counts as a success.
  int refusals = 1;
  run.desktop.refuse_input = [&](const std::string& line) { return line == "mouse left_up" && refusals-- > 0; };
  EXPECT_EQ(run("click", P(R"({"position":[0.5,0.5]})")).dump(), R"({"ok":true})");
  EXPECT_EQ(run.desktop.input_only(),
            (Lines{"cursor 960,540", "mouse left_down", "mouse left_up refused", "mouse left_up"}));
  // When the press itself is refused the button is not down, so no release follows.
  run.desktop.refuse_input = [](const std::string& line) { return line == "mouse right_down"; };
  EXPECT_EQ(run("right_click", P(R"({"position":[0.5,0.5]})"))["ok"], false);
  EXPECT_EQ(run.desktop.input_only(), (Lines{"cursor 960,540", "mouse right_down refused"}));
}

TEST(Keys, Press) {
  struct Case {
    const char* key;
    Lines input;  // empty: the error below
    const char* error;
  };
  // Names are lower-cased first, so "A" presses 0x41 without Shift. PageUp carries the extended
  // flag on both its down and its up record. A newline reaches Enter without Ctrl, since a lone
  // Ctrl from the layout is dropped. The error texts show the normalized name, not the one that
  // was sent.
  const Case cases[] = {
      {"Key.enter", {"key 0x0D down", "key 0x0D up"}, nullptr},
      {"RETURN", {"key 0x0D down", "key 0x0D up"}, nullptr},
      {"A", {"key 0x41 down", "key 0x41 up"}, nullptr},
      {"PageUp", {"key 0x21 down ext", "key 0x21 up ext"}, nullptr},
      {"ctrl", {"key 0x11 down", "key 0x11 up"}, nullptr},
      {".", {"key 0xBE down", "key 0xBE up"}, nullptr},  // the full-stop key, not Delete
      {"[", {"key 0xDB down", "key 0xDB up"}, nullptr},  // the bracket key, not Windows
      {"!", {"key 0x10 down", "key 0x31 down", "key 0x31 up", "key 0x10 up"}, nullptr},
      {"\n", {"key 0x0D down", "key 0x0D up"}, nullptr},  // no stray Ctrl
      {"KEY.ENTER", {}, "Unknown key: key.enter"},
      {"F13", {}, "Unknown key: f13"},
      {"", {}, "Unknown key: "},
  };
  for (const Case& c : cases) {
    Session run;
    Json r = run("press", Json{{"key", c.key}});
    if (c.error) {
      EXPECT_EQ(r.dump(), Json({{"error", c.error}, {"ok", false}}).dump()) << c.key;
      // The name is looked up before any key goes down, so an unknown one leaves no input and no
      // pause behind.
      EXPECT_TRUE(run.desktop.log.empty());
    } else {
      EXPECT_EQ(r.dump(), R"({"ok":true})") << c.key;
      EXPECT_EQ(run.desktop.input_only(), c.input) << c.key;
    }
  }
  Session run;
  run("press", P(R"({"key":"a"})"));
  // The full log, pauses included: the key is held for 50 ms between its down and its up.
  EXPECT_EQ(run.desktop.log, (Lines{"key 0x41 down", "pause 50", "key 0x41 up"}));
}

TEST(Keys, Combination) {
  Session run;
  run("press_combination", P(R"({"key1":"Key.cmd","key2":"'c'"})"));
  const Lines ctrl_c = {"key 0x11 down", "pause 20", "key 0x43 down", "pause 50",
                        "key 0x43 up",   "pause 20", "key 0x11 up"};
  EXPECT_EQ(run.desktop.log, ctrl_c);
  // key2 is a number and is skipped without an error; the two remaining names are enough, so the
  // input equals that of the first call.
  run("press_combination", P(R"({"key1":"ctrl","key3":"c","key2":5})"));
  EXPECT_EQ(run.desktop.log, ctrl_c);
  EXPECT_EQ(run("press_combination", P(R"({"key1":"ctrl"})"))["error"], "Need at least 2 keys");
  EXPECT_TRUE(run.desktop.log.empty());

  struct Case {
    const char* params;
    Lines input;
  };
  // With modifiers alone there is no main key, so the last name is looked up once more as a key:
  // Shift goes down twice and comes up twice. An unknown name such as "foo" is passed over, which
  // leaves a tap of Ctrl and a success. For "+" the Shift that the layout needs joins the named
  // modifiers, after Ctrl and before the main key.
  const Case cases[] = {
      {R"({"key1":"ctrl","key2":"shift"})",
       {"key 0x11 down", "key 0x10 down", "key 0x10 down", "key 0x10 up", "key 0x10 up", "key 0x11 up"}},
      {R"({"key1":"ctrl","key2":"foo"})", {"key 0x11 down", "key 0x11 up"}},
      {R"({"key1":"alt","key2":"f4"})", {"key 0x12 down", "key 0x73 down", "key 0x73 up", "key 0x12 up"}},
      {R"({"key1":"command","key2":"q"})", {"key 0x11 down", "key 0x51 down", "key 0x51 up", "key 0x11 up"}},
      {R"({"key1":"win","key2":"up"})", {"key 0x5B down ext", "key 0x26 down ext", "key 0x26 up ext", "key 0x5B up ext"}},
      {R"({"key1":"ctrl","key2":"+"})",  // the layout needs Shift for "+"
       {"key 0x11 down", "key 0x10 down", "key 0xBB down", "key 0xBB up", "key 0x10 up", "key 0x11 up"}},
      {R"({"key1":"ctrl","key2":"shift","key3":"."})",
       {"key 0x11 down", "key 0x10 down", "key 0xBE down", "key 0xBE up", "key 0x10 up", "key 0x11 up"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run("press_combination", P(c.params))["ok"], true) << c.params;
    EXPECT_EQ(run.desktop.input_only(), c.input) << c.params;
  }
}

TEST(Typing, PastesAndPutsTheClipboardBack) {
  Session run;
  run.desktop.clipboard.emplace("before");
  EXPECT_EQ(run("type", P(R"({"text":"secret pw"})")).dump(), R"({"ok":true})");
  // The order matters: the text is on the clipboard before Ctrl+V, and the old text returns only
  // 100 ms after the keys are up, which gives the receiving program time to read the paste.
  EXPECT_EQ(run.desktop.log,
            (Lines{"clipboard set private \"secret pw\"", "pause 50", "key 0x11 down", "pause 10", "key 0x56 down",
                   "pause 10", "key 0x56 up", "pause 10", "key 0x11 up", "pause 100", "clipboard set \"before\""}));
  EXPECT_EQ(run.desktop.clipboard, "before");
  // Only the typed text is set as private. What was saved goes back as ordinary shared text.
  EXPECT_FALSE(run.desktop.clipboard_private);
  // The preview gives the length, never the text.
  EXPECT_EQ(run.desktop.stderr_lines, Lines{"[CUA-type-win] text=<9 characters>"});
  // Six bytes of UTF-8 but two characters: the preview counts code points, not bytes.
  run("type", Json{{"text", "\xE4\xBD\xA0\xE5\xA5\xBD"}});
  EXPECT_EQ(run.desktop.stderr_lines.back(), "[CUA-type-win] text=<2 characters>");
}

TEST(Typing, ClipboardCases) {
  {
    // Reading an empty clipboard succeeds without giving a text, so there is no retry and the log
    // opens with the set.
    Session run;  // no text saved: the typed text does not stay behind
    run("type", P(R"({"text":"hunter2"})"));
    EXPECT_EQ(run.desktop.log.front(), "clipboard set private \"hunter2\"");
    EXPECT_EQ(run.desktop.log.back(), "clipboard clear");
    EXPECT_EQ(run.desktop.clipboard, std::nullopt);
  }
  {
    // Another program holds the clipboard for a moment: the save is tried
    // again, and what it finds is put back.
    Session run;
    run.desktop.clipboard = "mine";
    // Two failures use up two of the three read attempts, each followed by 50 ms; the third finds
    // "mine".
    run.desktop.clipboard_open_failures = 2;
    EXPECT_EQ(run("type", P(R"({"text":"x"})"))["ok"], true);
    EXPECT_EQ(Lines(run.desktop.log.begin(), run.desktop.log.begin() + 5),
              (Lines{"clipboard busy", "pause 50", "clipboard busy", "pause 50", "clipboard set private \"x\""}));
    EXPECT_EQ(run.desktop.log.back(), "clipboard set \"mine\"");
    EXPECT_EQ(run.desktop.clipboard, "mine");
  }
  {
    Session run;  // busy every time: nothing saved, so the clipboard is emptied after
    run.desktop.clipboard = "unseen";
    // Three failures use up every read attempt. The action goes on without a saved text, and since
    // the paste has replaced "unseen", clearing is the only way left to remove the typed text.
    run.desktop.clipboard_open_failures = 3;
    EXPECT_EQ(run("type", P(R"({"text":"x"})"))["ok"], true);
    EXPECT_EQ(run.desktop.log.back(), "clipboard clear");
  }
  {
    // A failed set sends no keys and leaves the clipboard as it was: untouched
    // when busy, the saved text put back when it had been emptied.
    struct Case {
      std::optional<std::string> before;
      int busy, marks_refused;
      Lines log;
    } cases[] = {
        {"keep", 1, 0, {"clipboard set failed"}},
        {"keep", 0, 1, {"clipboard set private failed, emptied", "clipboard set \"keep\""}},
        {std::nullopt, 0, 1, {"clipboard set private failed, emptied"}},
    };
    for (const auto& c : cases) {
      Session run;
      run.desktop.clipboard = c.before;
      run.desktop.clipboard_set_failures = c.busy;
      run.desktop.clipboard_mark_failures = c.marks_refused;
      EXPECT_EQ(run("type", P(R"({"text":"x"})")).dump(), R"({"error":"Failed to set clipboard text","ok":false})");
      EXPECT_EQ(run.desktop.log, c.log);
      EXPECT_EQ(run.desktop.clipboard, c.before);
    }
  }
  {
    // The first set succeeds; the restore fails three times, with a pause
    // after each failure, and the action still succeeds.
    // The restore fails three times: the typed text is cleared instead.
    struct Flaky : RecordingDesktop {
      int sets = 0;
      ClipboardSet set_clipboard_text(const std::string& t, ClipboardUse use) override {
        // The first set is the typed text and goes through to the fake; every later one is an
        // attempt to restore and fails, reporting that the clipboard was not emptied.
        if (sets++ == 0) return RecordingDesktop::set_clipboard_text(t, use);
        log.push_back("clipboard set failed");
        return {false, false};
      }
    } flaky;
    flaky.clipboard = "old";
    AppIndex index;
    EXPECT_EQ(dispatch(flaky, index, "type", P(R"({"text":"x"})"))["ok"], true);
    Lines tail(flaky.log.end() - 7, flaky.log.end());
    EXPECT_EQ(tail, (Lines{"clipboard set failed", "pause 50", "clipboard set failed", "pause 50",
                           "clipboard set failed", "pause 50", "clipboard clear"}));
    // One set for the typed text and three attempts to restore "old".
    EXPECT_EQ(flaky.sets, 4);
  }
  {
    Session run;  // a zero character cuts the text
    // The explicit length 5 is needed, as a string made from the bare literal would already end at
    // the zero character.
    run("type", Json{{"text", std::string("ab\0cd", 5)}});
    EXPECT_EQ(run.desktop.log.front(), "clipboard set private \"ab\"");
  }
}

TEST(Script, RunsPowerShellAndReadsItsOutput) {
  Session run;
  std::vector<std::string> seen;
  ProcessOutput answer;
  // answer is captured by reference, so assigning to it below changes what the next run returns.
  // The program name is put in front of its arguments so that one comparison covers the whole
  // command line.
  run.desktop.on_run = [&](const std::string& program, const std::vector<std::string>& args) -> Result<ProcessOutput> {
    seen = args;
    seen.insert(seen.begin(), program);
    return answer;
  };
  answer = {0, "  hello\r\n", ""};
  EXPECT_EQ(run("run_applescript", P(R"({"script":"Write-Output hello"})")).dump(),
            R"({"data":{"output":"hello"},"ok":true})");
  EXPECT_EQ(seen, (std::vector<std::string>{"powershell", "-NoProfile", "-NonInteractive", "-Command",
                                            "Write-Output hello"}));
  // With a nonzero exit code the trimmed error stream becomes the message, and the normal output
  // is left out.
  answer = {1, " out ", "\xE3\x80\x80 bad thing\n"};  // ideographic space trimmed too
  EXPECT_EQ(run("run_applescript", P(R"({"script":"x"})")).dump(), R"({"error":"bad thing","ok":false})");
  // An error stream of blanks alone trims to nothing, so the normal output serves as the message
  // instead.
  answer = {1, " out ", " \n"};
  EXPECT_EQ(run("run_applescript", P(R"({"script":"x"})"))["error"], "out");
  // With both streams empty the exit code alone makes this a failure, and the error text is empty.
  answer = {2, "", ""};
  EXPECT_EQ(run("run_applescript", P(R"({"script":"x"})")).dump(), R"({"error":"","ok":false})");
  // A program that could not be started is told apart from a script that failed by the "PowerShell
  // failed: " prefix.
  run.desktop.on_run = [](const std::string&, const std::vector<std::string>&) -> Result<ProcessOutput> {
    return make_error("The system cannot find the file specified.");
  };
  EXPECT_EQ(run("run_applescript", P(R"({"script":"x"})"))["error"],
            "PowerShell failed: The system cannot find the file specified.");
}

TEST(Script, IsBoundedInTimeAndOutput) {
  Session run;
  ProcessOutput answer;
  run.desktop.on_run = [&](const std::string&, const std::vector<std::string>&) -> Result<ProcessOutput> {
    return answer;
  };
  // The time limit is checked before the exit code, which is still 0 here, so a stopped script is
  // an error and its partial output is dropped.
  answer.timed_out = true;
  answer.out = "partial";
  EXPECT_EQ(run("run_applescript", P(R"({"script":"Start-Sleep 999"})")).dump(),
            R"({"error":"PowerShell script timed out after 120 seconds and was stopped","ok":false})");
  EXPECT_EQ(run.desktop.last_run_limits.time_limit_ms, 120'000);
  EXPECT_EQ(run.desktop.last_run_limits.max_output_bytes, 1u << 20);
  // The last three fields are timed_out, out_cut and err_cut. The output is trimmed before the
  // note is added, so the blank after "lots" goes and the note's own line break stays.
  answer = {0, "lots ", "", false, true, false};
  EXPECT_EQ(run("run_applescript", P(R"({"script":"x"})"))["data"]["output"], "lots\n[output cut at 1 MiB]");
  answer = {1, "", "errs", false, false, true};
  EXPECT_EQ(run("run_applescript", P(R"({"script":"x"})"))["error"], "errs\n[output cut at 1 MiB]");
}

TEST(Screenshot, AnswersThePictureAndItsSize) {
  Session run;
  run.desktop.screen = {3840, 2160};
  // Params are not read for a screenshot, so an array does no harm. The capture is made at the
  // full 3840x2160, while the answer carries the halved size of the encoded picture.
  Json r = run("screenshot", P("[1,2]"));
  ASSERT_EQ(r["ok"], true);
  EXPECT_EQ(r["data"]["width"], 1920);
  EXPECT_EQ(r["data"]["height"], 1080);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(r["data"]["image"].get<std::string>().rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);
  EXPECT_EQ(run.desktop.log, Lines{"capture 3840x2160"});
  const std::string dumped = r.dump();
  EXPECT_LT(dumped.find("\"height\""), dumped.find("\"image\""));
  EXPECT_LT(dumped.find("\"image\""), dumped.find("\"width\""));
  EXPECT_LT(dumped.find("\"data\""), dumped.find("\"ok\""));

  run.desktop.get_dc_fails = true;
  EXPECT_EQ(run("screenshot").dump(), R"({"error":"GetDC failed","ok":false})");
  // A screen without width is turned away before any capture, so the log stays empty although
  // get_dc_fails is still set.
  run.desktop.screen = {0, 1080};
  EXPECT_EQ(run("screenshot")["ok"], false);
  EXPECT_TRUE(run.desktop.log.empty());
}

}  // namespace
}  // namespace nalvo::cua_actions::windows
