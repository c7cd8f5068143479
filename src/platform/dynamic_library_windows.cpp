#include "platform/dynamic_library.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/win_text.h"

namespace nalvo::platform {
namespace {

class WinLibrary final : public DynamicLibrary {
 public:
  explicit WinLibrary(HMODULE handle) : handle_(handle) {}
  void* symbol(const char* name) const override { return reinterpret_cast<void*>(GetProcAddress(handle_, name)); }

 private:
  HMODULE handle_;
};

// The libraries that `path` imports, read from its import table: the file is
// mapped as an image, none of its code runs and nothing it needs is loaded.
std::vector<std::string> imported_libraries(const std::wstring& path) {
  std::vector<std::string> names;
  HMODULE image = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!image) return names;
  // The handle of a resource mapping carries flag bits in its low two bits.
  auto* base = reinterpret_cast<const unsigned char*>(reinterpret_cast<ULONG_PTR>(image) & ~ULONG_PTR{3});
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (dos->e_magic == IMAGE_DOS_SIGNATURE && nt->Signature == IMAGE_NT_SIGNATURE &&
      nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR_MAGIC) {
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress != 0 && dir.Size != 0) {
      for (const auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name != 0; ++d)
        names.emplace_back(reinterpret_cast<const char*>(base + d->Name));
    }
  }
  FreeLibrary(image);
  return names;
}

// Why a library that is there did not load: the first library it imports that
// cannot be found beside it or by the system's rules, when there is one.
std::string missing_import(const std::wstring& path) {
  for (const std::string& name : imported_libraries(path)) {
    const std::wstring wide = win::widen(name);
    // Already loaded, or found and loaded as data only: not the missing one.
    if (GetModuleHandleW(wide.c_str())) continue;
    std::wstring beside = path.substr(0, path.find_last_of(L"\\/") + 1) + wide;
    if (path.find_last_of(L"\\/") != std::wstring::npos && GetFileAttributesW(beside.c_str()) != INVALID_FILE_ATTRIBUTES)
      continue;
    HMODULE probe = LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (probe) {
      FreeLibrary(probe);
      continue;
    }
    return name;
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<DynamicLibrary>> load_dynamic_library(const std::string& path) {
  // The library's own folder is searched for what it needs, not the current one.
  const std::wstring wide = win::widen(path);
  HMODULE lib = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!lib) {
    const DWORD code = GetLastError();
    std::string why = win::error_text(code);
    // "Module not found" for a file that is there means a library it needs is not.
    if (code == ERROR_MOD_NOT_FOUND && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) {
      const std::string missing = missing_import(wide);
      if (!missing.empty()) why += " (it needs " + missing + ", which is not on this system)";
    }
    return make_error(why);
  }
  return std::unique_ptr<DynamicLibrary>(std::make_unique<WinLibrary>(lib));
}

}  // namespace nalvo::platform
