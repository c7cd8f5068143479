/*
 * Gives the updater its Windows file, path and signature helpers. Paths arrive as UTF-8 and are
 * widened for each system call; temp_dir narrows its result back. verify_signature first has
 * WinVerifyTrust judge the file, then reads the signer's name from the state that call leaves
 * behind, and releases that state before it reports anything. Its failure sentences come from
 * trust_error_text.
 */
#include "platform/update_sys.h"

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <algorithm>
#include <initializer_list>

#include "platform/secure_random.h"
#include "platform/win_text.h"

namespace nalvo::platform::update_sys {
namespace win = nalvo::platform::win;
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Turns a trust status into the end of a sentence: TRUST_E_BAD_DIGEST gives "its content does not
// match its signature". Codes not listed fall through to the system's own text.
std::string trust_error_text(LONG status) {
  const auto one_of = [status](std::initializer_list<HRESULT> codes) {
    return std::find(codes.begin(), codes.end(), status) != codes.end();
  };
  if (one_of({TRUST_E_NOSIGNATURE, TRUST_E_SUBJECT_FORM_UNKNOWN, TRUST_E_PROVIDER_UNKNOWN})) return "it is not signed";
  if (one_of({TRUST_E_BAD_DIGEST})) return "its content does not match its signature";
  if (one_of({CERT_E_UNTRUSTEDROOT, CERT_E_CHAINING, TRUST_E_EXPLICIT_DISTRUST}))
    return "its signature does not chain to a trusted root";
  if (one_of({CERT_E_EXPIRED})) return "its signing certificate has expired";
  return "its signature does not verify (" + win::error_text(static_cast<DWORD>(status)) + ")";
}

}  // namespace

bool installs_here() { return true; }

std::uint32_t current_pid() { return GetCurrentProcessId(); }

const char* curl_program() { return "curl.exe"; }

Result<std::string> temp_dir() {
  std::wstring buf(MAX_PATH + 2, L'\0');
  DWORD n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
  // On success n excludes the terminating null; a value as large as the buffer or larger means the
  // path did not fit.
  if (n == 0 || n >= buf.size()) return make_error(win::last_error());
  // The trimming that follows stops at three characters, so "C:\" keeps its root while "C:\Temp\"
  // becomes "C:\Temp".
  buf.resize(n);
  while (buf.size() > 3 && (buf.back() == L'\\' || buf.back() == L'/')) buf.pop_back();
  auto s = win::narrow(buf, true);
  if (!s) return make_error("the temporary folder's path is not valid text");
  return *s;
}

Result<std::string> create_unique_file(const std::string& dir, const std::string& prefix, const std::string& suffix) {
  // Starts as a collision code to enter the loop; any other error, such as a missing folder, ends
  // it at once.
  DWORD e = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 16 && (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS); ++attempt) {
    auto part = platform::secure_random_hex(16);
    if (!part.ok()) return make_error(part.error());
    std::string path = join_path(dir, prefix + part.value() + suffix);
    HANDLE h = CreateFileW(win::widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return path;
    }
    e = GetLastError();
  }
  return make_error(win::error_text(e));
}

bool probe_writable(const std::string& path) {
  std::wstring w = win::widen(path);
  // Sharing must include deletion, or DeleteFileW would be refused while this handle is open. The
  // file then goes away when the handle is closed.
  HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DeleteFileW(w.c_str());
  CloseHandle(h);
  return true;
}

bool is_absolute_path(const std::string& p) {
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  // Setting bit 0x20 folds ASCII capitals, so 'C' (0x43) tests as 'c' (0x63). "C:\x" passes; "C:x"
  // does not, being relative to the drive's current folder.
  if (p.size() >= 3 && ((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z') && p[1] == ':' && sep(p[2])) return true;
  return p.size() >= 2 && sep(p[0]) && sep(p[1]);
}

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '\\' || dir.back() == '/') return dir + name;
  return dir + "\\" + name;
}

Status verify_signature(const std::string& path, const std::string& publisher) {
  std::wstring w = win::widen(path);
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = w.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  // Keeps the verification state open after the call, so that the signer can be read from it; it
  // needs the matching close below.
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // INVALID_HANDLE_VALUE as the window tells the trust provider that no user is there to ask.
  LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  std::string signer;
  if (status == ERROR_SUCCESS) {
    // This data belongs to the open state, so nothing pointing into it may be used after the
    // close; the name is copied into signer before that.
    CRYPT_PROVIDER_DATA* prov = WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* sgnr = prov ? WTHelperGetProvSignerFromChain(prov, 0, FALSE, 0) : nullptr;
    // The chain the verification built must end in a root we trust; not every
    // trust provider (Wine's) enforces that itself.
    constexpr DWORD kChainFaults = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN |
                                   CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_EXPLICIT_DISTRUST;
    // Turns a success into a failure, so the status check below returns before the publisher is
    // compared.
    if (sgnr && sgnr->pChainContext && (sgnr->pChainContext->TrustStatus.dwErrorStatus & kChainFaults))
      status = static_cast<LONG>(CERT_E_UNTRUSTEDROOT);
    // Entry 0 of the chain is the signer's own certificate; the issuers follow it.
    if (sgnr && sgnr->csCertChain > 0 && sgnr->pasCertChain && sgnr->pasCertChain[0].pCert) {
      PCCERT_CONTEXT cert = sgnr->pasCertChain[0].pCert;
      DWORD n = CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
      // The count includes the terminating null, so 1 means no name. A four-letter name gives 5,
      // and the resize below drops the null.
      if (n > 1) {
        std::wstring name(n, L'\0');
        CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), n);
        name.resize(n - 1);
        signer = win::narrow(name).value_or("");
      }
    }
  }
  // Done whatever the verdict, to free what the first call allocated.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  if (status != ERROR_SUCCESS) return make_error("installer signature check failed: " + trust_error_text(status));
  // The match is exact, letter case and spaces included.
  if (signer != publisher)
    return make_error("installer signature check failed: it is signed by \"" + signer + "\", not by \"" + publisher +
                      "\"");
  return {};
}

}  // namespace nalvo::platform::update_sys
