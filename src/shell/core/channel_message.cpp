/*
 * Turns a channel problem and a language into the title and text that a start shows its user.
 * message_language picks the language from the system's list; lock_wait_message and
 * channel_refused_message choose a template in that language and pass it through fill, which puts
 * in the path and the detail. Displaying the result is left to the caller. Apart from one constant
 * table of Chinese words nothing is kept between calls, so they can come in any order.
 */
#include "shell/core/channel_message.h"

#include <chrono>
#include <map>

namespace nalvo::shell {
namespace {

using Kind = platform::ChannelProblem::Kind;

// "{path}" and "{detail}" filled in, in one pass: what they hold is not
// looked into again.
std::string fill(const std::string& text, const platform::ChannelProblem& p) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    // Near the end of the text, compare takes only the characters that are left, so a cut-off
    // "{pat" is unequal and is copied as plain text. The counts 6 and 8 are the placeholders'
    // lengths and must change with them.
    if (text.compare(i, 6, "{path}") == 0) {
      out += p.path;
      i += 6;
    } else if (text.compare(i, 8, "{detail}") == 0) {
      out += p.detail;
      i += 8;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The detail of a NotAFolder problem is an English word, which the English text shows as it
// stands. A word that the table lacks comes back unchanged, so the Chinese sentence still names
// what was found.
std::string chinese_kind(const std::string& kind) {
  static const std::map<std::string, std::string> names = {
      {"file", "文件"}, {"FIFO", "命名管道（FIFO）"}, {"socket", "套接字"}, {"device", "设备文件"}};
  auto it = names.find(kind);
  return it == names.end() ? kind : it->second;
}

}  // namespace

MessageLanguage message_language(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (name.empty() || name == "C" || name == "POSIX" || name.starts_with("C.")) continue;
    // The size is tested before name[2] is read, as "en" has no third character. A longer name
    // needs a separator there: "en_US" is English, "eng" is not.
    return name.starts_with("en") && (name.size() == 2 || name[2] == '_' || name[2] == '.' || name[2] == '@' ||
                                      name[2] == '-')
               ? MessageLanguage::English
               : MessageLanguage::Chinese;
  }
  // Reached when the list is empty or holds only empty, C or POSIX names.
  return MessageLanguage::Chinese;
}

StartMessage lock_wait_message(const std::string& lock_path, MessageLanguage language) {
  const bool zh = language == MessageLanguage::Chinese;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(platform::kChannelLockWait).count();
  // The kind plays no part in this message: fill reads only the path and the detail, which here
  // carries the wait as digits.
  const platform::ChannelProblem where{platform::ChannelProblem::Kind::LockHeld, lock_path, std::to_string(seconds), {}};
  StartMessage m;
  m.title = zh ? "Nalvo-Flarecrest 正在等待" : "Nalvo-Flarecrest is waiting";
  m.text = fill(zh ? "程序的另一次启动正占用锁文件 {path}。\n\n本次启动最多等待 {detail} 秒，然后打开窗口，或说明无法启动的原因。"
                   : "Another start of the program holds the lock {path}.\n\nThis start waits for it for up to {detail} "
                     "seconds, then opens the window or says why it cannot.",
                where);
  return m;
}

StartMessage channel_refused_message(const platform::ChannelProblem& problem, MessageLanguage language) {
  const bool zh = language == MessageLanguage::Chinese;
  StartMessage m;
  m.title = zh ? "Nalvo-Flarecrest 无法启动" : "Nalvo-Flarecrest cannot start";
  // Why the folder matters, said once after each folder's reason.
  const std::string why_folder =
      zh ? "程序通过这个文件夹找到已经打开的窗口；它必须只属于您，否则第二个窗口可能同时使用同一份数据。"
         : "Through this folder a start finds the program's window that is already open. It must be yours alone, "
           "or a second window could work on the same data.";
  std::string text;
  // There is no default case: a kind without a case of its own would leave the text empty under
  // the title.
  switch (problem.kind) {
    case Kind::OpenToOthers:
      text = zh ? "文件夹 {path} 对其他账户开放（权限 {detail}）。\n\n" + why_folder +
                      "\n\n请将其改为仅您可用（chmod 700 {path}），然后重新启动程序。"
                : "The folder {path} is open to other accounts (mode {detail}).\n\n" + why_folder +
                      "\n\nMake it yours alone (chmod 700 {path}) and start the program again.";
      break;
    case Kind::OtherAccount:
      text = zh ? "文件夹 {path} 属于另一个账户（uid {detail}）。\n\n" + why_folder +
                      "\n\n请删除它（或请它的所有者删除），然后重新启动程序。"
                : "The folder {path} belongs to another account (uid {detail}).\n\n" + why_folder +
                      "\n\nRemove it (or have its owner remove it) and start the program again.";
      break;
    case Kind::Link:
      text = zh ? "{path} 是一个符号链接，而不是程序自己的文件夹或文件。\n\n" + why_folder +
                      "\n\n请删除这个链接，然后重新启动程序。"
                : "{path} is a symbolic link, not the program's own folder or file.\n\n" + why_folder +
                      "\n\nRemove the link and start the program again.";
      break;
    case Kind::NotAFolder:
      // The translated word is joined in here, so the Chinese template has no {detail}, while the
      // English one does.
      text = zh ? "{path} 是" + chinese_kind(problem.detail) + "，不是文件夹。\n\n" + why_folder +
                      "\n\n请将它移走或删除，然后重新启动程序。"
                : "{path} is a {detail}, not a folder.\n\n" + why_folder +
                      "\n\nMove it away or remove it, and start the program again.";
      break;
    case Kind::LockHeld:
      text = zh ? "程序的另一次启动占用锁文件 {path} 已超过 {detail} 秒，可能已经停止响应。\n\n"
                  "如果程序没有打开的窗口，请结束停止响应的那个进程，然后重新启动程序。"
                : "Another start of the program has held the lock {path} for {detail} seconds and may have "
                  "stopped responding.\n\nIf no window of the program is open, end the process that hangs and "
                  "start the program again.";
      break;
    case Kind::Taken:
    // These two kinds show the detail alone; the problem's path does not appear in the text.
    case Kind::Other:
      text = zh ? "程序用来找到已经打开的窗口的通道无法使用：\n\n{detail}\n\n"
                  "为避免两个窗口同时使用同一份数据，程序不会打开新窗口。"
                : "The channel through which a start finds the program's window that is already open cannot be "
                  "used:\n\n{detail}\n\nSo that no two windows work on the same data, no window is opened.";
      break;
  }
  // Filled once the pieces are joined, so a path is put in wherever it occurs: /r with mode 0777
  // gives both "The folder /r is open" and "chmod 700 /r".
  m.text = fill(text, problem);
  return m;
}

}  // namespace nalvo::shell
