// The Win32 layer on a real (Wine) desktop: pointer read back, a full-screen
// probe window that logs the input it receives, the screenshot decoded, the
// clipboard round trip of typing, shortcuts made at test time, and the fake
// powershell.exe beside this program. One executable, one Wine start.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wincrypt.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>

#include "common/testing/eventually.h"
#include "cua_actions/dispatch.h"
#include "cua_actions/windows/app_index.h"
#include "cua_actions/windows/desktop_win32.h"
#include "cua_actions/windows/image.h"
#include "platform/opener.h"
#include "platform/win_text.h"

namespace nalvo::cua_actions::windows {
namespace {

using Json = nlohmann::json;

std::string narrow(const std::wstring& w) { return platform::win::narrow(w).value_or(""); }

std::vector<std::string> g_events;
const COLORREF kProbeColour = RGB(10, 200, 30);

LRESULT CALLBACK probe_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto at = [&] {
    return std::to_string(static_cast<short>(LOWORD(lp))) + "," + std::to_string(static_cast<short>(HIWORD(lp)));
  };
  char buf[64];
  switch (msg) {
    case WM_LBUTTONDOWN: g_events.push_back("ldown " + at()); break;
    case WM_LBUTTONUP: g_events.push_back("lup " + at()); break;
    case WM_RBUTTONDOWN: g_events.push_back("rdown " + at()); break;
    case WM_RBUTTONUP: g_events.push_back("rup " + at()); break;
    case WM_MOUSEMOVE:
      if (wp & MK_LBUTTON) g_events.push_back("drag " + at());
      break;
    case WM_MOUSEWHEEL:
      g_events.push_back("wheel " + std::to_string(GET_WHEEL_DELTA_WPARAM(wp)));
      break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      std::snprintf(buf, sizeof buf, "down 0x%02X", static_cast<unsigned>(wp));
      g_events.push_back(buf);
      break;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      std::snprintf(buf, sizeof buf, "up 0x%02X", static_cast<unsigned>(wp));
      g_events.push_back(buf);
      break;
    default: break;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

void pump_for(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    Sleep(5);
  }
}

HWND g_probe = nullptr;

// Presses a key nothing else sends and keeps the messages flowing until the
// probe window has it: input reaches a window in the order it was sent, so
// every event sent before has arrived too. The key's own events are taken out.
void settle_input() {
  INPUT keys[2]{};
  keys[0].type = keys[1].type = INPUT_KEYBOARD;
  keys[0].ki.wVk = keys[1].ki.wVk = VK_F24;
  keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
  ASSERT_EQ(SendInput(2, keys, sizeof(INPUT)), 2u);
  const std::string fence_up = "up 0x87";
  auto arrived = [&] { return std::find(g_events.begin(), g_events.end(), fence_up) != g_events.end(); };
  const auto until = std::chrono::steady_clock::now() + nalvo::testing::kStateWait;
  while (!arrived() && std::chrono::steady_clock::now() < until) pump_for(10);
  ASSERT_TRUE(arrived()) << "the probe window never got the input sent to it";
  std::erase_if(g_events, [](const std::string& e) { return e.ends_with(" 0x87"); });
}

// Runs the action on a worker thread, as the engine host does, while this
// thread keeps the probe window's messages flowing; with the probe focused,
// returns once all the input the action sent has reached it.
Json run(const std::string& action, const Json& params = Json::object()) {
  Json result;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    result = nalvo::cua_actions::dispatch(action, params);
    done = true;
  });
  while (!done) pump_for(10);
  worker.join();
  if (g_probe && GetFocus() == g_probe)
    settle_input();
  else
    pump_for(150);
  return result;
}

class Probe : public ::testing::Test {
 protected:
  static HWND window;
  static void SetUpTestSuite() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = probe_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = CreateSolidBrush(kProbeColour);
    wc.lpszClassName = L"NalvoProbe";
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    RegisterClassW(&wc);
    window = CreateWindowExW(WS_EX_TOPMOST, L"NalvoProbe", L"Nalvo Probe Window", WS_POPUP | WS_VISIBLE, 0, 0,
                             GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr,
                             wc.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    SetFocus(window);
    UpdateWindow(window);
    g_probe = window;
    // Shown on the screen, not only made: its colour is where the screen's
    // middle is.
    HDC screen = GetDC(nullptr);
    const auto until = std::chrono::steady_clock::now() + nalvo::testing::kStateWait;
    while (GetPixel(screen, GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2) != kProbeColour &&
           std::chrono::steady_clock::now() < until)
      pump_for(20);
    ReleaseDC(nullptr, screen);
  }
  void SetUp() override {
    SetForegroundWindow(window);
    SetFocus(window);
    settle_input();
    g_events.clear();
  }
  static std::vector<std::string> only(const char* prefix) {
    std::vector<std::string> out;
    for (const auto& e : g_events)
      if (e.rfind(prefix, 0) == 0) out.push_back(e);
    return out;
  }
};
HWND Probe::window = nullptr;

TEST_F(Probe, PointerIsPlacedWhereThePositionSays) {
  const int W = GetSystemMetrics(SM_CXSCREEN), H = GetSystemMetrics(SM_CYSCREEN);
  struct Case {
    Json position;
    int x, y;
  };
  const Case cases[] = {{{0.25, 0.75}, W / 4, H * 3 / 4}, {{500, 500}, W / 2, H / 2}, {{0, 500}, 0, H / 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(run("move", Json{{"position", c.position}}).dump(), R"({"ok":true})");
    POINT p{};
    GetCursorPos(&p);
    EXPECT_EQ(p.x, c.x) << c.position;
    EXPECT_EQ(p.y, c.y) << c.position;
  }
}

TEST_F(Probe, ClicksScrollAndDragArrive) {
  const int W = GetSystemMetrics(SM_CXSCREEN), H = GetSystemMetrics(SM_CYSCREEN);
  const std::string centre = std::to_string(W / 2) + "," + std::to_string(H / 2);
  run("click", Json{{"position", {0.5, 0.5}}});
  EXPECT_EQ(g_events, (std::vector<std::string>{"ldown " + centre, "lup " + centre}));
  g_events.clear();
  run("right_click", Json{{"position", {500, 500}}});
  EXPECT_EQ(only("r"), (std::vector<std::string>{"rdown " + centre, "rup " + centre}));
  g_events.clear();
  run("scroll", Json{{"position", {0.5, 0.5}}, {"amount", -2}});
  EXPECT_EQ(only("wheel"), (std::vector<std::string>{"wheel -120", "wheel -120"}));
  g_events.clear();
  run("scroll", Json{{"position", {0.5, 0.5}}, {"amount", 4294967297LL}});  // the low 32 bits: 1
  EXPECT_EQ(only("wheel"), (std::vector<std::string>{"wheel 120"}));
  g_events.clear();
  run("scroll", Json{{"position", {0.5, 0.5}}, {"amount", 4294967295LL}});  // low bits -1: saturates upward
  EXPECT_EQ(only("wheel").size(), 25u);
  EXPECT_EQ(only("wheel").front(), "wheel 120");
  g_events.clear();
  run("scroll", Json{{"position", {0.5, 0.5}}, {"amount", -1e30}});  // not an integer: the default
  EXPECT_EQ(only("wheel"), std::vector<std::string>(5, "wheel 120"));
  g_events.clear();
  run("drag", Json{{"position1", {0.1, 0.1}}, {"position2", {0.3, 0.2}}});
  ASSERT_FALSE(only("ldown").empty());
  EXPECT_EQ(only("ldown").front(), "ldown " + std::to_string(W / 10) + "," + std::to_string(H / 10));
  const std::string end = std::to_string(static_cast<int>(W * 0.3)) + "," + std::to_string(H / 5);
  EXPECT_EQ(only("lup"), (std::vector<std::string>{"lup " + end}));
  // Moves with the button held; the window may merge them into fewer (the
  // steps themselves are the actions' tests' to count), the last at the end.
  ASSERT_FALSE(only("drag").empty());
  EXPECT_EQ(only("drag").back(), "drag " + end);
}

TEST_F(Probe, KeysUseTheLayout) {
  run("press", Json{{"key", "."}});
  EXPECT_EQ(g_events, (std::vector<std::string>{"down 0xBE", "up 0xBE"}));  // full stop, not Delete
  g_events.clear();
  run("press", Json{{"key", "["}});
  EXPECT_EQ(g_events, (std::vector<std::string>{"down 0xDB", "up 0xDB"}));  // bracket, not Windows
  g_events.clear();
  run("press", Json{{"key", "Key.enter"}});
  EXPECT_EQ(g_events, (std::vector<std::string>{"down 0x0D", "up 0x0D"}));
  g_events.clear();
  run("press_combination", Json{{"key1", "shift"}, {"key2", "a"}});
  EXPECT_EQ(g_events, (std::vector<std::string>{"down 0x10", "down 0x41", "up 0x41", "up 0x10"}));
  g_events.clear();
  EXPECT_EQ(run("press", Json{{"key", "f13"}}).dump(), R"({"error":"Unknown key: f13","ok":false})");
  EXPECT_TRUE(g_events.empty());
}

TEST_F(Probe, ScreenshotShowsTheProbe) {
  const int W = GetSystemMetrics(SM_CXSCREEN), H = GetSystemMetrics(SM_CYSCREEN);
  Json r = run("screenshot");
  ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 200);
  const ScreenSize expect = picture_size({W, H});
  std::printf("screen %dx%d, picture %dx%d\n", W, H, expect.width, expect.height);
  EXPECT_EQ(r["data"]["width"], expect.width);
  EXPECT_EQ(r["data"]["height"], expect.height);
  const std::string url = r["data"]["image"];
  const std::string prefix = "data:image/png;base64,";
  ASSERT_EQ(url.rfind(prefix, 0), 0u);
  // Decode the Base64 with the system's own decoder.
  const std::string b64 = url.substr(prefix.size());
  DWORD size = 0;
  ASSERT_TRUE(CryptStringToBinaryA(b64.c_str(), static_cast<DWORD>(b64.size()), CRYPT_STRING_BASE64, nullptr, &size,
                                   nullptr, nullptr));
  std::vector<unsigned char> png(size);
  ASSERT_TRUE(CryptStringToBinaryA(b64.c_str(), static_cast<DWORD>(b64.size()), CRYPT_STRING_BASE64, png.data(),
                                   &size, nullptr, nullptr));
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load_from_memory(png.data(), static_cast<int>(size), &w, &h, &n, 4);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, expect.width);
  EXPECT_EQ(h, expect.height);
  const unsigned char* mid = px + (static_cast<size_t>(h / 2) * w + w / 2) * 4;
  EXPECT_EQ(mid[0], GetRValue(kProbeColour));
  EXPECT_EQ(mid[1], GetGValue(kProbeColour));
  EXPECT_EQ(mid[2], GetBValue(kProbeColour));
  EXPECT_EQ(mid[3], 255);
  stbi_image_free(px);
}

TEST_F(Probe, TypingPastesAndRestoresTheClipboard) {
  DesktopPort& desktop = win32_desktop();
  const std::string original = "original \xE2\x9C\x93 text";
  ASSERT_TRUE(desktop.set_clipboard_text(original, ClipboardUse::Shared));
  EXPECT_EQ(desktop.clipboard_text().value(), original);
  HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 10, 10, 600, 30, window,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(edit, nullptr);
  SetFocus(edit);
  pump_for(100);
  const std::string typed = "typed \xE2\x9C\x93 \xE4\xBD\xA0\xE5\xA5\xBD";
  EXPECT_EQ(run("type", Json{{"text", typed}}).dump(), R"({"ok":true})");
  wchar_t buf[256];
  int len = GetWindowTextW(edit, buf, 256);
  EXPECT_EQ(narrow(std::wstring(buf, static_cast<size_t>(len))), typed);
  EXPECT_EQ(desktop.clipboard_text().value(), original);

  // With no text to put back, the typed text does not stay on the clipboard.
  ASSERT_TRUE(desktop.clear_clipboard());
  SetWindowTextW(edit, L"");
  EXPECT_EQ(run("type", Json{{"text", "hunter2"}}).dump(), R"({"ok":true})");
  len = GetWindowTextW(edit, buf, 256);
  EXPECT_EQ(narrow(std::wstring(buf, static_cast<size_t>(len))), "hunter2");
  EXPECT_EQ(desktop.clipboard_text().value(), std::nullopt);
  DestroyWindow(edit);
}

// Reads a registered format's DWORD from the clipboard; nullopt when absent.
std::optional<DWORD> clipboard_dword(const wchar_t* format) {
  std::optional<DWORD> value;
  if (!OpenClipboard(nullptr)) return value;
  if (HANDLE h = GetClipboardData(RegisterClipboardFormatW(format))) {
    if (auto* p = static_cast<const DWORD*>(GlobalLock(h))) {
      value = *p;
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return value;
}

TEST(Clipboard, PrivateTextIsKeptOutOfHistoryAndSync) {
  DesktopPort& desktop = win32_desktop();
  ASSERT_TRUE(desktop.set_clipboard_text("secret", ClipboardUse::Private));
  EXPECT_EQ(desktop.clipboard_text().value(), "secret");
  EXPECT_EQ(clipboard_dword(L"CanIncludeInClipboardHistory"), 0u);
  EXPECT_EQ(clipboard_dword(L"CanUploadToCloudClipboard"), 0u);
  EXPECT_TRUE(clipboard_dword(L"ExcludeClipboardContentFromMonitorProcessing").has_value());
  // Text of the user's own, put back, carries no marks.
  ASSERT_TRUE(desktop.set_clipboard_text("mine", ClipboardUse::Shared));
  EXPECT_EQ(clipboard_dword(L"CanIncludeInClipboardHistory"), std::nullopt);
}

TEST(Clipboard, ABusyClipboardIsReportedNotMistakenForEmpty) {
  DesktopPort& desktop = win32_desktop();
  ASSERT_TRUE(desktop.set_clipboard_text("held", ClipboardUse::Shared));
  std::atomic<int> stage{0};
  // Held by a window of another thread, as another program would hold it.
  std::thread holder([&] {
    HWND owner = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (owner && OpenClipboard(owner)) {
      stage = 1;
      while (stage != 2) Sleep(5);
      CloseClipboard();
    }
    if (owner) DestroyWindow(owner);
    stage = 3;
  });
  while (stage == 0) Sleep(5);
  ASSERT_EQ(stage, 1);
  EXPECT_FALSE(desktop.clipboard_text().ok());
  stage = 2;
  holder.join();
  EXPECT_EQ(desktop.clipboard_text().value(), "held");
}

TEST_F(Probe, OpenAppFindsTheOpenWindow) {
  Json r = run("open_app", Json{{"app_name", "probe WINDOW"}});
  EXPECT_EQ(r.dump(), Json({{"data", {{"app_name", "probe WINDOW"}, {"pid", GetCurrentProcessId()}}}, {"ok", true}}).dump());
}

std::wstring own_folder();

// The dpiAwareness that the application manifest of an executable declares,
// as the system reads it; empty when none.
std::wstring declared_dpi_awareness(const std::wstring& exe) {
  ACTCTXW actx{};
  actx.cbSize = sizeof actx;
  actx.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  actx.lpSource = exe.c_str();
  actx.lpResourceName = CREATEPROCESS_MANIFEST_RESOURCE_ID;
  HANDLE ctx = CreateActCtxW(&actx);
  if (ctx == INVALID_HANDLE_VALUE) return L"";
  wchar_t value[128] = {};
  SIZE_T written = 0;
  const bool found = QueryActCtxSettingsW(0, ctx, L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                                          L"dpiAwareness", value, 128, &written);
  ReleaseActCtx(ctx);
  return found ? value : L"";
}

// The program and this test program declare per-monitor (v2) awareness, so
// on a scaled screen the system reports real pixels. The scaled run of
// wine_screen_sizes.sh checks that the probe cases still hit what they aim
// at there (Wine 8 does not scale programs that declare nothing, so only the
// declaration itself can fail here).
TEST(Dpi, ProgramAndTestsDeclarePerMonitorV2) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  EXPECT_EQ(declared_dpi_awareness(self).rfind(L"PerMonitorV2", 0), 0u) << narrow(declared_dpi_awareness(self));
  EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()), DPI_AWARENESS_PER_MONITOR_AWARE);
  const std::wstring program = own_folder() + L"\\..\\..\\..\\nalvo-flarecrest.exe";
  if (GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "program not built";
  EXPECT_EQ(declared_dpi_awareness(program).rfind(L"PerMonitorV2", 0), 0u) << narrow(declared_dpi_awareness(program));
}

TEST(Dpi, SeesRealPixelsOnAScaledScreen) {
  const char* screen = std::getenv("NALVO_EXPECT_SCREEN");
  const char* dpi = std::getenv("NALVO_EXPECT_DPI");
  if (!screen || !dpi) GTEST_SKIP() << "only in the runs of wine_screen_sizes.sh";
  int w = 0, h = 0;
  ASSERT_EQ(std::sscanf(screen, "%dx%d", &w, &h), 2) << screen;
  EXPECT_EQ(GetDpiForSystem(), std::strtoul(dpi, nullptr, 10));
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), w);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), h);
}

std::wstring temp_folder(const wchar_t* name) {
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  std::wstring dir = std::wstring(tmp) + name + std::to_wstring(GetCurrentProcessId());
  return dir;
}

std::wstring own_folder() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  std::wstring p(buf, n);
  return p.substr(0, p.find_last_of(L"\\/"));
}

void make_shortcut(const std::wstring& lnk, const std::wstring& target, const std::wstring& args) {
  IShellLinkW* link = nullptr;
  ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                         reinterpret_cast<void**>(&link))));
  link->SetPath(target.c_str());
  link->SetArguments(args.c_str());
  IPersistFile* file = nullptr;
  ASSERT_TRUE(SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
  EXPECT_TRUE(SUCCEEDED(file->Save(lnk.c_str(), TRUE)));
  file->Release();
  link->Release();
}

TEST(Shortcuts, IndexIsBuiltFromStartMenuShortcutsAndLaunchesThem) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::wstring base = temp_folder(L"nalvo-startmenu-");
  const std::wstring programs = L"\\Microsoft\\Windows\\Start Menu\\Programs";
  const std::wstring all = base + L"\\pd" + programs, user = base + L"\\ad" + programs;
  SHCreateDirectoryExW(nullptr, (all + L"\\Tools").c_str(), nullptr);
  SHCreateDirectoryExW(nullptr, user.c_str(), nullptr);
  const std::wstring marker = base + L"\\launched.txt";
  const std::wstring fake = own_folder() + L"\\powershell.exe";
  make_shortcut(all + L"\\Tools\\Nalvo Fixture Tool.lnk", fake,
                L"-NoProfile -NonInteractive -Command \"touch " + marker + L"\"");
  make_shortcut(all + L"\\Uninstall Nalvo.lnk", fake, L"");
  make_shortcut(user + L"\\nalvo fixture tool.lnk", fake, L"");  // a duplicate name: the first wins
  SetEnvironmentVariableW(L"ProgramData", (base + L"\\pd").c_str());
  SetEnvironmentVariableW(L"APPDATA", (base + L"\\ad").c_str());

  auto index = build_app_index(win32_desktop());
  std::vector<std::string> names;
  for (const auto& e : index) names.push_back(e.name);
  ASSERT_GE(index.size(), 2u);
  EXPECT_EQ(index.front().name, "Nalvo Fixture Tool");
  EXPECT_EQ(index.front().lnk_path, narrow(all + L"\\Tools\\Nalvo Fixture Tool.lnk"));
  EXPECT_EQ(std::count(names.begin(), names.end(), "nalvo fixture tool"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Uninstall Nalvo"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Calculator"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Notepad"), 1);  // Wine ships notepad.exe

  // The shortcut is opened through the shell; its program leaves the marker.
  Json r = run("open_app", Json{{"app_name", "fixture tool"}});
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["data"]["app_name"], "fixture tool");  // no window showed up: the requested name
  EXPECT_TRUE(nalvo::testing::eventually([&] { return GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES; }));
}

TEST(Shortcuts, OpenerWorksOnAThreadWithoutCom) {
  // The opener is called from threads that never set up COM (a command's
  // worker, the sign-in task); a shortcut needs it.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::wstring base = temp_folder(L"nalvo-opener-");
  CreateDirectoryW(base.c_str(), nullptr);
  const std::wstring lnk = base + L"\\Opener Probe.lnk", marker = base + L"\\opened.txt";
  make_shortcut(lnk, own_folder() + L"\\powershell.exe",
                L"-NoProfile -NonInteractive -Command \"touch " + marker + L"\"");
  Status opened = make_error("not run");
  std::thread([&] { opened = platform::open_with_system_handler(narrow(lnk)); }).join();
  EXPECT_TRUE(opened.ok()) << opened.error();
  EXPECT_TRUE(nalvo::testing::eventually([&] { return GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES; }));
}

TEST(Capture, ABufferThatCannotBeHadIsAnAnswer) {
  // No allocation can hold this; the capture answers an error rather than
  // throwing out with its device contexts taken.
  auto r = win32_desktop().capture_screen({0x7FFFFFFF, 0x7FFFFFFF});
  EXPECT_FALSE(r.ok());
  auto again = win32_desktop().capture_screen({64, 64});
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->size(), 64u * 64u * 4u);
}

TEST(PowerShell, FakeBesideTheProgramRunsScripts) {
  EXPECT_EQ(run("run_applescript", Json{{"script", "echo hello"}}).dump(), R"({"data":{"output":"hello"},"ok":true})");
  EXPECT_EQ(run("run_applescript", Json{{"script", "fail 3 out text|err text\r\n"}}).dump(),
            R"({"error":"err text","ok":false})");
  EXPECT_EQ(run("run_applescript", Json{{"script", "fail 1  only out "}}).dump(), R"({"error":"only out","ok":false})");
  EXPECT_EQ(run("run_applescript", Json{{"script", "stdin"}})["data"]["output"], "0");
  EXPECT_EQ(run("run_applescript", Json{{"script", "echo \xE2\x9C\x93 \xE4\xBD\xA0"}})["data"]["output"],
            "\xE2\x9C\x93 \xE4\xBD\xA0");
  // Written in the console code page, read back intact.
  EXPECT_EQ(run("run_applescript", Json{{"script", "oem caf\xC3\xA9 \xC3\xBC"}})["data"]["output"],
            "caf\xC3\xA9 \xC3\xBC");
  // The script is one argument, whatever quotes and backslashes it holds.
  const std::string script = "args say \"hi\" 'there' C:\\dir\\ \"\" trailing\\";
  Json r = run("run_applescript", Json{{"script", script}});
  EXPECT_EQ(r["data"]["output"], "-NoProfile\n-NonInteractive\n-Command\n" + script);
}

TEST(PowerShell, AChildHoldingTheOutputDoesNotHoldTheAnswer) {
  // The script's child keeps both pipes open for a minute after the script
  // ends (within the scripts' time limit): it still runs when the answer comes.
  Json r = run("run_applescript", Json{{"script", "spawn 60000"}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  const DWORD child = static_cast<DWORD>(std::stoul(r["data"]["output"].get<std::string>()));
  HANDLE h = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child);
  ASSERT_NE(h, nullptr) << "the child has gone: the answer waited for it";
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(h, &code));
  EXPECT_EQ(code, STILL_ACTIVE) << "the answer waited for the child";
  TerminateProcess(h, 0);
  CloseHandle(h);
}

TEST(PowerShell, TimeLimitAndOutputCap) {
  DesktopPort& d = win32_desktop();
  const std::vector<std::string> pre = {"-NoProfile", "-NonInteractive", "-Command"};
  auto args = [&](const std::string& script) {
    auto a = pre;
    a.push_back(script);
    return a;
  };
  const auto t0 = std::chrono::steady_clock::now();
  auto r = d.run_program("powershell", args("sleep 30000"), {500, 1024});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->timed_out);  // ended by the limit, not by its own end 30 s on
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  // Far more than a pipe holds: read to the end, only the cap kept.
  r = d.run_program("powershell", args("flood 300000"), {30000, 1000});
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->exit_code, 0u);
  EXPECT_EQ(r->out, std::string(1000, 'x'));
  EXPECT_TRUE(r->out_cut);
}

TEST(PowerShell, MissingProgramIsReported) {
  DesktopPort& d = win32_desktop();
  auto r = d.run_program("nalvo-no-such-program", {}, {1000, 100});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

}  // namespace
}  // namespace nalvo::cua_actions::windows
