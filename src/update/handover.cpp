/*
 * Takes an update from a reference to a running installer: finds the local file, checks it and
 * hands it to a PowerShell helper script that outlives this program. Control passes from
 * install_update_and_restart through install_exe_and_restart and launch_installer_and_relaunch to
 * start_helper. The order matters: the signature is verified before any helper starts, and exit is
 * requested only after one has started, so a failure on the way leaves the program running. Errors
 * travel up as Status text, and those made by reported() are logged as well.
 */
#include "update/handover.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "log/log.h"
#include "platform/process.h"
#include "update/fetch.h"
#include "update/installer.h"
#include "update/metadata.h"
#include "platform/update_sys.h"

namespace nalvo::update {
namespace sys = platform::update_sys;
namespace fs = std::filesystem;
namespace {

Error reported(const std::string& message) {
  log::error(log::kUpdateTag, message);
  return make_error(message);
}

bool is_text(const std::string& s) { return invalid_utf8_at(s) == std::string::npos; }

Status start_helper(const std::vector<std::string>& args) {
  const auto& hook = update_settings().start_helper;
  if (hook) return hook("powershell.exe", args);
  // Not contained: the script must outlive us. Dropping the process object
  // only releases its handles.
  auto p = platform::spawn({"powershell.exe", args, false, false});
  if (!p.ok()) return make_error(p.error());
  return {};
}

}  // namespace

// Looks at the last path segment only: "C:\d.1\Setup.EXE" gives "exe" on Windows, while "setup",
// "setup." and ".exe" all give an empty text. Where updates are not installed, a backslash is an
// ordinary character of the name.
std::string installer_extension(const std::string& path) {
  std::string name = path.substr(path.find_last_of(sys::installs_here() ? "\\/" : "/") + 1);
  auto dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return "";
  std::string ext = name.substr(dot + 1);
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// Does not look at the installer's signature; the caller must have verified it. Each call writes a
// script file of its own, so a second try does not depend on the first one's file.
Status launch_installer_and_relaunch(const std::string& installer, const std::string& program, bool elevate) {
  auto dir = sys::temp_dir();
  if (!dir.ok()) return make_error("write windows update helper script failed: " + dir.error());
  auto script = sys::create_unique_file(dir.value(),
                                        "nalvo-update-helper-" + std::to_string(sys::current_pid()) + "-", ".ps1");
  if (!script.ok()) return make_error("write windows update helper script failed: " + script.error());
  {
    std::ofstream f(sys::to_path(script.value()), std::ios::binary | std::ios::trunc);
    f << relaunch_script();
    // Closed by hand so that a failure to flush the last bytes shows in the stream's state, and so
    // that the helper finds a complete file.
    f.close();
    if (!f) return make_error("write windows update helper script failed: the file could not be written");
  }
  std::string log_path = log::app_log_path().value_or(sys::join_path(dir.value(), "nalvo-update-helper.log"));
  // These four texts become command-line arguments, so invalid UTF-8 is refused before anything is
  // started.
  if (!is_text(script.value())) return make_error("invalid helper script path");
  if (!is_text(installer)) return make_error("invalid installer path for helper launch");
  if (!is_text(program)) return make_error("invalid app path for helper launch");
  if (!is_text(log_path)) return make_error("invalid helper log path");
  // PowerShell's own options must stand before -File, since everything after the script's path is
  // passed to the script as its parameters.
  std::vector<std::string> args{"-NoProfile", "-NonInteractive", "-WindowStyle",  "Hidden",  "-ExecutionPolicy",
                                "Bypass",     "-File",           script.value(), "-InstallerPath", installer,
                                "-AppPath",   program,           "-LogPath",     log_path,  "-WaitPid",
                                std::to_string(sys::current_pid())};
  // A bare switch: it is either present or absent and takes no value.
  if (elevate) args.push_back("-Elevate");
  auto started = start_helper(args);
  if (!started.ok()) return make_error("launch installer relaunch helper failed: " + started.error());
  return {};
}

Status install_exe_and_restart(const std::string& installer, const std::function<void()>& request_exit) {
  std::error_code ec;
  // The error-code form does not throw, so a missing file and one whose status cannot be read end
  // in the same refusal. Links are followed, so a link to a regular file passes.
  auto st = fs::status(sys::to_path(installer), ec);
  if (ec || !fs::exists(st)) return reported("installer does not exist: " + installer);
  if (!fs::is_regular_file(st)) return reported("installer is not a regular file: " + installer);
  log::write(log::Level::Info, log::kUpdateTag, "install_exe_and_restart start: " + installer);

  // Resolved before any helper starts, as it is handed over as -AppPath.
  auto program = platform::current_executable_path();
  if (!program.ok()) return make_error("resolve current executable failed: " + program.error());

  // Stays false when the program's folder cannot be determined; the retry below then still covers
  // a launch that fails.
  bool elevate = false;
  {
    auto again = platform::current_executable_path();
    fs::path folder = again.ok() ? sys::to_path(again.value()).parent_path() : fs::path();
    if (again.ok() && !folder.empty()) {
      // The process id keeps two running copies of the program from probing with the same file
      // name.
      std::string probe = sys::from_path(folder / sys::to_path("~nalvo_perm_test_" + std::to_string(sys::current_pid()) + ".tmp"));
      bool writable = sys::probe_writable(probe);
      log::write(log::Level::Info, log::kUpdateTag,
                 std::string("install target dir writable=") + (writable ? "true" : "false") +
                     " path=" + sys::from_path(folder));
      // A folder this process cannot write to means the installer needs raised rights to replace
      // the files there.
      elevate = !writable;
    }
  }

  // Whatever its source, nothing is started from an installer that is not ours.
  auto signature = sys::verify_signature(installer, update_settings().publisher);
  if (!signature.ok()) return reported(signature.error() + ": " + installer);

  auto handed = launch_installer_and_relaunch(installer, program.value(), elevate);
  // Elevation is the only thing the retry changes, so a first try that was already elevated is
  // final: two launches at most.
  if (!handed.ok() && !elevate) {
    log::error(log::kUpdateTag,
               "silent relaunch helper failed without elevation: " + handed.error() + ", retry elevated");
    handed = launch_installer_and_relaunch(installer, program.value(), true);
  }
  // Leaves before request_exit, so the program keeps running when no helper took over.
  if (!handed.ok()) return handed;
  log::write(log::Level::Info, log::kUpdateTag,
             "install_exe_and_restart launched installer+relaunch helper, exiting app");
  // Must stay the last step that matters: success after it is what makes start_install_update keep
  // its flag set and refuse a second installation while the program ends.
  request_exit();
  return {};
}

Status install_update_and_restart(const std::optional<std::string>& artifact_path,
                                  const std::function<void()>& request_exit) {
  if (!sys::installs_here())
    return make_error("installing updates is done by the Windows program; this build only checks for them");
  std::string location = update_metadata_url();
  // Both values are redacted because addresses can carry user information or a query that does not
  // belong in a log.
  log::write(log::Level::Info, log::kUpdateTag,
             "install_update_and_restart start metadata_url=" + redact_address(location) +
                 " artifact_path_from_ui=" + redact_address(artifact_path.value_or("")));
  std::string reference;
  // Tells resolve_or_download_artifact who named the reference; it changes to Metadata when a
  // remote document did, whether directly or by way of the page.
  ReferenceSource source = ReferenceSource::Page;
  // A blank path counts as none given and leads to the metadata below.
  if (artifact_path && !trim(*artifact_path).empty()) {
    reference = trim(*artifact_path);
    // Named by a remote document and passed back by the page: still that document's reference.
    if (auto origin = remote_metadata_location_of(reference)) {
      // The reference goes on together with the document that named it, which need not be the one
      // configured now.
      location = *origin;
      source = ReferenceSource::Metadata;
      log::write(log::Level::Info, log::kUpdateTag,
                 "install_update_and_restart artifact_path_from_ui was named by the update metadata at " +
                     redact_address(location));
    }
  } else {
    // Without a path from the page the metadata is fetched afresh, and its first artifact
    // reference is used.
    auto text = fetch_remote_text(location);
    if (!text.ok()) return make_error(text.error());
    auto meta = read_release_metadata(text.value());
    if (!meta.ok()) return make_error("parse update metadata failed: " + meta.error());
    auto ref = first_artifact_reference(meta.value());
    if (!ref) return make_error("update metadata has no artifact path");
    reference = *ref;
    source = ReferenceSource::Metadata;
  }
  auto installer = resolve_or_download_artifact(location, reference, source);
  if (!installer.ok()) return make_error(installer.error());
  // Taken from the resolved local file instead of the reference. A name without an extension gives
  // an empty text and is refused below as unsupported.
  std::string ext = installer_extension(installer.value());
  log::write(log::Level::Info, log::kUpdateTag,
             "install_update_and_restart resolved artifact=" + installer.value() + " ext=" + ext);
  if (ext == "dmg") return make_error("real local upgrade is only implemented for macOS in current build");
  if (ext != "exe") return reported("unsupported artifact format: " + ext + " (supported: .dmg/.exe)");
  return install_exe_and_restart(installer.value(), request_exit);
}

}  // namespace nalvo::update
