/*
 * Shows the shell's COM open dialog and turns the picked items into UTF-8 paths. show_open_dialog
 * enters COM on the calling thread, has run_dialog build, show and read the dialog, leaves COM,
 * and only then hands the result to done. The interfaces live in scoped holders inside run_dialog,
 * so they are released before COM is left.
 */
#include "platform/file_dialog.h"

#include <windows.h>
#include <shobjidl.h>

#include "platform/win_text.h"

namespace nalvo::platform {
namespace {

// Releases a COM interface at the end of its scope.
template <typename T>
struct Com {
  // Filled through &p by calls that hand over one reference; a copy of the holder would release it
  // a second time.
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
};

std::string hresult_text(const char* what, HRESULT hr) {
  return std::string(what) + ": " + win::error_text(static_cast<DWORD>(hr));
}

Result<std::vector<std::string>> run_dialog(HWND owner, const OpenDialogOptions& options) {
  Com<IFileOpenDialog> dialog;
  HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog.p));
  if (FAILED(hr)) return make_error(hresult_text("the open dialog cannot be made", hr));
  FILEOPENDIALOGOPTIONS flags = 0;
  // Read first, so the dialog's default options stay and those below are added to them.
  dialog->GetOptions(&flags);
  // Only items with a file system path may be chosen, which the SIGDN_FILESYSPATH lookup below
  // relies on.
  flags |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR;
  flags |= options.folders ? FOS_PICKFOLDERS : FOS_FILEMUSTEXIST;
  if (options.multiple) flags |= FOS_ALLOWMULTISELECT;
  dialog->SetOptions(flags);
  if (!options.title.empty()) dialog->SetTitle(win::widen(options.title).c_str());
  if (!options.accept_label.empty()) {
    std::string label = options.accept_label;  // Windows marks the mnemonic with "&"
    for (char& c : label)
      if (c == '_') c = '&';
    dialog->SetOkButtonLabel(win::widen(label).c_str());
  }
  if (!options.default_path.empty()) {
    Com<IShellItem> folder;
    if (SUCCEEDED(SHCreateItemFromParsingName(win::widen(options.default_path).c_str(), nullptr,
                                              IID_PPV_ARGS(&folder.p))))
      dialog->SetFolder(folder.p);
  }
  if (!options.folders && !options.filters.empty()) {
    // These own the text that types only points into, so both are filled completely before any
    // pointer is taken and live past SetFileTypes. Extensions "png" and "jpg" become
    // "*.png;*.jpg".
    std::vector<std::wstring> names, patterns;
    for (const auto& f : options.filters) {
      std::wstring pattern;
      for (const auto& ext : f.extensions) pattern += (pattern.empty() ? L"*." : L";*.") + win::widen(ext);
      names.push_back(win::widen(f.name));
      patterns.push_back(pattern.empty() ? L"*.*" : pattern);
    }
    std::vector<COMDLG_FILTERSPEC> types;
    for (std::size_t i = 0; i < names.size(); ++i) types.push_back({names[i].c_str(), patterns[i].c_str()});
    dialog->SetFileTypes(static_cast<UINT>(types.size()), types.data());
  }
  hr = dialog->Show(owner);
  // Cancelling arrives as a failure code too, so it is sorted out before the FAILED check.
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::vector<std::string>{};
  if (FAILED(hr)) return make_error(hresult_text("the open dialog failed", hr));
  Com<IShellItemArray> items;
  hr = dialog->GetResults(&items.p);
  if (FAILED(hr)) return make_error(hresult_text("the open dialog gave no choice", hr));
  DWORD count = 0;
  items->GetCount(&count);
  std::vector<std::string> chosen;
  for (DWORD i = 0; i < count; ++i) {
    Com<IShellItem> item;
    if (FAILED(items->GetItemAt(i, &item.p))) continue;
    wchar_t* path = nullptr;
    if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) {
      chosen.push_back(win::narrow(path).value_or(""));
      CoTaskMemFree(path);
    }
  }
  return chosen;
}

}  // namespace

void show_open_dialog(void* window, const OpenDialogOptions& options, OpenDialogDone done) {
  // The web view has made this thread a single-threaded apartment already;
  // this only counts it once more.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  auto chosen = run_dialog(static_cast<HWND>(window), options);
  // S_FALSE, for a thread already initialized, is a success that needs its own CoUninitialize; a
  // failed call must not be balanced.
  if (SUCCEEDED(init)) CoUninitialize();
  done(std::move(chosen));
}

}  // namespace nalvo::platform
