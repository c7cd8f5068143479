/*
 * Checks the texts a start shows about its channel and those of the open dialog, by calling the
 * functions with fixed problems, paths and languages and looking at the strings they return. No
 * channel, lock or dialog is opened, and the tests share no state. Long messages are searched for
 * the parts that matter, so their wording can change around those parts, while titles and buttons
 * are compared whole.
 */
#include "shell/core/channel_message.h"
#include "shell/core/dialog_texts.h"

#include <gtest/gtest.h>

namespace nalvo::shell {
namespace {

using Kind = platform::ChannelProblem::Kind;

// Rows pair a preference list with the language it must give. They cover a skipped C locale before
// a real language, English in second place, a language that is neither English nor Chinese, and
// lists that name no language.
TEST(ChannelMessage, TheLanguageIsEnglishOnlyWhereTheSystemAsksForIt) {
  struct Row {
    std::vector<std::string> names;
    MessageLanguage want;
  };
  for (const Row& r : std::vector<Row>{
           {{"en_US.UTF-8", "en_US", "en.UTF-8", "en", "C"}, MessageLanguage::English},
           {{"en"}, MessageLanguage::English},
           {{"en@quot", "en", "C"}, MessageLanguage::English},
           {{"C.UTF-8", "C", "en_GB"}, MessageLanguage::English},  // LANG=C.UTF-8 LANGUAGE=en_GB
           {{"zh_CN.UTF-8", "zh_CN", "zh", "C"}, MessageLanguage::Chinese},
           {{"zh_TW", "en_US", "C"}, MessageLanguage::Chinese},  // the first language counts
           {{"de_DE.UTF-8", "de", "C"}, MessageLanguage::Chinese},
           {{"eo", "C"}, MessageLanguage::Chinese},  // not "en"
           {{"C"}, MessageLanguage::Chinese},
           {{"POSIX"}, MessageLanguage::Chinese},
           {{}, MessageLanguage::Chinese},
       }) {
    // The list is joined into one string so that a failing row can be told from the others.
    std::string shown;
    for (const auto& n : r.names) shown += n + " ";
    EXPECT_EQ(message_language(r.names), r.want) << shown;
  }
}

// Every kind of refusal names its folder or lock, and what is wrong, in both
// languages; each language's text is its own.
TEST(ChannelMessage, EachRefusalNamesItsPathAndReasonInBothLanguages) {
  const std::string run = "/home/u/.nalvo/run";
  struct Row {
    platform::ChannelProblem problem;
    std::vector<std::string> zh, en;
  };
  // Each row holds a problem, then the parts its Chinese text must contain, then those of its
  // English text. The problem's last member stays empty, as the messages do not use it. The second
  // row checks that the mode shown comes from the problem: 0711 instead of 0777. The Other row has
  // no path, since its text shows only the detail.
  const std::vector<Row> rows = {
      {{Kind::OpenToOthers, run, "0777", ""}, {run, "0777", "对其他账户开放", "chmod 700 " + run}, {run, "0777", "open to other accounts", "chmod 700 " + run}},
      {{Kind::OpenToOthers, run, "0711", ""}, {"权限 0711"}, {"mode 0711"}},
      {{Kind::OtherAccount, run, "65534", ""}, {run, "uid 65534", "另一个账户"}, {run, "uid 65534", "another account"}},
      {{Kind::Link, run, "", ""}, {run, "符号链接"}, {run, "symbolic link"}},
      {{Kind::Link, run + "/home-0123.lock", "", ""}, {run + "/home-0123.lock", "链接"}, {run + "/home-0123.lock", "link"}},
      {{Kind::NotAFolder, run, "FIFO", ""}, {run, "命名管道"}, {run, "is a FIFO, not a folder"}},
      {{Kind::LockHeld, run + "/x.lock", "10", ""}, {run + "/x.lock", "10 秒"}, {run + "/x.lock", "10 seconds"}},
      {{Kind::Other, "", "no socket: Too many open files", ""}, {"no socket: Too many open files", "不会打开新窗口"},
       {"no socket: Too many open files", "no window is opened"}},
  };
  for (const Row& r : rows) {
    // Names the row in each failure below, as the checks go on after one fails.
    SCOPED_TRACE(r.problem.path + " " + r.problem.detail);
    const StartMessage zh = channel_refused_message(r.problem, MessageLanguage::Chinese);
    const StartMessage en = channel_refused_message(r.problem, MessageLanguage::English);
    EXPECT_EQ(zh.title, "Nalvo-Flarecrest 无法启动");
    EXPECT_EQ(en.title, "Nalvo-Flarecrest cannot start");
    for (const auto& part : r.zh) EXPECT_NE(zh.text.find(part), std::string::npos) << part << " in\n" << zh.text;
    for (const auto& part : r.en) EXPECT_NE(en.text.find(part), std::string::npos) << part << " in\n" << en.text;
    // No row has a brace in its path or detail, so one found here is a placeholder left unfilled,
    // such as a misspelt "{path}".
    EXPECT_EQ(zh.text.find("{"), std::string::npos) << zh.text;
    EXPECT_EQ(en.text.find("{"), std::string::npos) << en.text;
    // 文件 also begins 文件夹, so this catches a Chinese word for file or folder in the English text.
    EXPECT_EQ(en.text.find("文件"), std::string::npos) << en.text;
  }
}

// A path that itself looks like a placeholder is shown as it is.
TEST(ChannelMessage, PathsAreShownAsTheyAre) {
  // Filling in the path first and then searching the result for "{detail}" would turn this path
  // into one with 0777 in it. The single pass leaves both marks alone.
  const platform::ChannelProblem p{Kind::OpenToOthers, "/home/{path}{detail}/.nalvo/run", "0777", ""};
  const StartMessage en = channel_refused_message(p, MessageLanguage::English);
  EXPECT_NE(en.text.find("The folder /home/{path}{detail}/.nalvo/run is open"), std::string::npos) << en.text;
}

// The wait is told with the lock's path, as it is, and the longest wait.
TEST(ChannelMessage, TheLockWaitNamesTheLockAndTheLongestWait) {
  // The mark inside the path would become 10 if the text were searched again after the path was
  // put in.
  const std::string lock = "/home/{detail}/.nalvo/run/home-0123.lock";
  const StartMessage zh = lock_wait_message(lock, MessageLanguage::Chinese);
  const StartMessage en = lock_wait_message(lock, MessageLanguage::English);
  EXPECT_EQ(zh.title, "Nalvo-Flarecrest 正在等待");
  EXPECT_EQ(en.title, "Nalvo-Flarecrest is waiting");
  EXPECT_NE(zh.text.find("锁文件 " + lock), std::string::npos) << zh.text;
  // The 10 comes from platform::kChannelLockWait, so a change to that constant needs a change here
  // and in the English check below. The "10" in the LockHeld row above is that row's own detail
  // and does not depend on it.
  EXPECT_NE(zh.text.find("最多等待 10 秒"), std::string::npos) << zh.text;
  EXPECT_NE(en.text.find("holds the lock " + lock + "."), std::string::npos) << en.text;
  EXPECT_NE(en.text.find("up to 10 seconds"), std::string::npos) << en.text;
}

// The open dialog's texts are all of one language, with a mnemonic on each
// button, and say whether a folder or files are chosen.
TEST(OpenDialogTexts, OneLanguageForTitleAndButtons) {
  struct Row {
    bool folders, multiple;
    MessageLanguage language;
    OpenDialogTexts want;
  };
  // Chinese has the same title for one file and for several, so only English has a row for each.
  for (const Row& r : std::vector<Row>{
           {true, false, MessageLanguage::English, {"Choose a Folder", "_Open", "_Cancel"}},
           {false, true, MessageLanguage::English, {"Choose Files", "_Open", "_Cancel"}},
           {false, false, MessageLanguage::English, {"Choose a File", "_Open", "_Cancel"}},
           {true, false, MessageLanguage::Chinese, {"选择文件夹", "打开(_O)", "取消(_C)"}},
           {false, true, MessageLanguage::Chinese, {"选择文件", "打开(_O)", "取消(_C)"}},
       }) {
    // Passing the language keeps the result independent of the system the test runs on.
    const OpenDialogTexts got = open_dialog_texts(r.folders, r.multiple, r.language);
    EXPECT_EQ(got.title, r.want.title);
    EXPECT_EQ(got.accept, r.want.accept);
    EXPECT_EQ(got.cancel, r.want.cancel);
  }
}

}  // namespace
}  // namespace nalvo::shell
