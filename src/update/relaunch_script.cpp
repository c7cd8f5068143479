/*
 * Holds the PowerShell script that runs the installer and brings the program back, as one constant
 * text. Its main block waits for the given process, runs the installer silently, retries it with
 * its own window if the exit code is not 0, and then starts the program whatever the second code
 * was. An error on that path leads to the outer catch, which tries to start the program once more.
 * Its log function swallows its own errors, so an unwritable log cannot stop the update.
 */
#include "update/handover.h"

namespace nalvo::update {

// Every path arrives as a parameter; none is ever part of this text. The
// script waits for the program to end first, so the installer finds its files
// free, and on any failure starts the program again.
const std::string& relaunch_script() {
  // The param block must stay the first statement of the script, or PowerShell will not bind the
  // arguments. The raw string ends only at its PS delimiter, so quotes and backslashes in the
  // script need no escaping. The waits are bounded: 120 seconds for the program, after which the
  // script goes on anyway, and 1800 seconds for each installer run.
  static const std::string* text = new std::string(R"PS(param(
  [Parameter(Mandatory = $true)][string]$InstallerPath,
  [Parameter(Mandatory = $true)][string]$AppPath,
  [Parameter(Mandatory = $true)][string]$LogPath,
  [int]$WaitPid = 0,
  [switch]$Elevate
)
$ErrorActionPreference = 'Stop'

function Write-Log([string]$Message, [string]$Level = 'INFO') {
  try {
    $dir = [System.IO.Path]::GetDirectoryName($LogPath)
    if ($dir -and -not [System.IO.Directory]::Exists($dir)) { [void][System.IO.Directory]::CreateDirectory($dir) }
    $ms = [DateTimeOffset]::UtcNow.ToUnixTimeMilliseconds()
    $bytes = (New-Object System.Text.UTF8Encoding($false)).GetBytes("$ms [$Level] [desktop-update-helper] $Message`n")
    $share = [System.IO.FileShare]::ReadWrite -bor [System.IO.FileShare]::Delete
    $file = [System.IO.File]::Open($LogPath, [System.IO.FileMode]::Append, [System.IO.FileAccess]::Write, $share)
    try { $file.Write($bytes, 0, $bytes.Length) } finally { $file.Dispose() }
  } catch { }
}

function Start-Installer([bool]$SilentMode) {
  $info = New-Object System.Diagnostics.ProcessStartInfo
  $info.FileName = $InstallerPath
  if ($SilentMode) { $info.Arguments = '/S' }
  $info.UseShellExecute = $true
  if ($Elevate) { $info.Verb = 'runas' } else { $info.WindowStyle = [System.Diagnostics.ProcessWindowStyle]::Hidden }
  return [System.Diagnostics.Process]::Start($info)
}

function Wait-Installer($Process) {
  try { [void]$Process.WaitForExit(1800 * 1000) } catch { }
  $Process.Refresh()
  return $Process.ExitCode
}

function Start-App {
  $info = New-Object System.Diagnostics.ProcessStartInfo
  $info.FileName = $AppPath
  $info.UseShellExecute = $true
  [void][System.Diagnostics.Process]::Start($info)
}

try {
  Write-Log ("helper start elevate=" + $Elevate.IsPresent + " installer=" + $InstallerPath + " app=" + $AppPath)
  if ($WaitPid -gt 0) {
    try { [void]([System.Diagnostics.Process]::GetProcessById($WaitPid)).WaitForExit(120 * 1000) } catch { }
  }
  $silent = Start-Installer $true
  if ($null -eq $silent) { throw 'silent installer process is null' }
  $code = Wait-Installer $silent
  Write-Log ("silent installer exitCode=" + $code)
  if ($code -ne 0) {
    Write-Log 'silent installer failed, retry non-silent'
    $again = Start-Installer $false
    if ($null -eq $again) { throw 'non-silent installer process is null' }
    $code = Wait-Installer $again
    Write-Log ("non-silent installer exitCode=" + $code)
  }
  Start-Sleep -Seconds 1
  Start-App
  Write-Log ("relaunch success app=" + $AppPath)
} catch {
  Write-Log ("helper error: " + $_.Exception.Message) 'ERROR'
  try {
    Start-App
    Write-Log ("fallback relaunch success app=" + $AppPath)
  } catch {
    Write-Log ("fallback relaunch failed: " + $_.Exception.Message) 'ERROR'
  }
}
)PS");
  // Built once on the first call and never freed, so the returned reference stays valid even while
  // other static objects are being destroyed at exit.
  return *text;
}

}  // namespace nalvo::update
