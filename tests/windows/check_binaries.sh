#!/usr/bin/env bash
# What Windows needs of each deliverable of the Windows build, read from its PE headers: a PE32+
# x86-64 image of the right subsystem, exactly its exports, the execution level its embedded
# manifest asks for, and load-time imports only of Windows' own DLLs (no DLL of the toolchain, no
# node.exe), with none of the Windows 11 virtual-camera
# functions (bound when first needed) and no import by a name that some version of a system DLL
# lacks (comctl32 5.82, which a process without Common Controls 6 in its manifest gets, exports
# GetWindowSubclass only as ordinal 411). The newest functions imported at load time set the
# Windows 10 version each binary needs: OrvendeliaCameraSource.dll version 1803
# (MFCreateSensorProfile; MFCreateSensorProfileCollection is of 1703), OrvendeliaSecureAgent.exe
# and OrvendeliaCapture.exe version 1703 (SetProcessDpiAwarenessContext), hostinput.node version 1607
# (AreDpiAwarenessContextsEqual, GetThreadDpiAwarenessContext, GetWindowDpiAwarenessContext); the
# others run on every Windows 10. (This check does not read versions: those are from Microsoft's
# documentation of each function.) The import table is read with a positive control: every
# deliverable imports kernel32.dll and at least one function of each DLL it lists, so an import
# table that objdump does not show or this script does not parse fails the check.
#
# check_binaries.sh OBJDUMP BUILD_DIR NAME...  (NAME: a deliverable of the table below)
set -uo pipefail
objdump=$1
build=$2
shift 2

# name: path under the build folder, subsystem (programs), exports (libraries), the execution
# level its embedded manifest asks for (programs with a manifest)
deliverable() {
  case $1 in
    OrvendeliaCapture) echo "bin/OrvendeliaCapture.exe|Windows CUI||asInvoker" ;;
    OrvendeliaWifiDirect) echo "bin/OrvendeliaWifiDirect.exe|Windows CUI|" ;;
    OrvendeliaService) echo "bin/OrvendeliaService.exe|Windows CUI|" ;;
    OrvendeliaSecureAgent) echo "bin/OrvendeliaSecureAgent.exe|Windows CUI|" ;;
    OrvendeliaCameraRegistrar) echo "bin/OrvendeliaCameraRegistrar.exe|Windows CUI|" ;;
    OrvendeliaPrivacyAuth) echo "bin/OrvendeliaPrivacyAuth.exe|Windows GUI|" ;;
    OrvendeliaCameraSource)
      echo "bin/OrvendeliaCameraSource.dll||DllCanUnloadNow DllGetClassObject DllMain DllRegisterServer DllUnregisterServer" ;;
    hostinput | vcam_feeder)
      echo "addons/$1.node||napi_register_module_v1 node_api_module_get_api_version_v1" ;;
    *) return 1 ;;
  esac
}

# The DLLs a deliverable may import at load time: Windows' own, present on every Windows 10 the
# binaries run on (mfsensorgroup.dll since version 1607; of it only the Windows 11 functions below
# are bound at run time).
system_dlls=" advapi32.dll cfgmgr32.dll comctl32.dll crypt32.dll d3d11.dll dwmapi.dll dxgi.dll "
system_dlls+="gdi32.dll kernel32.dll mf.dll mfplat.dll mfsensorgroup.dll msvcrt.dll ntdll.dll "
system_dlls+="ole32.dll oleaut32.dll shell32.dll user32.dll userenv.dll winmm.dll wintrust.dll "
system_dlls+="wtsapi32.dll "
# The Windows Runtime's activation and error functions, through the API sets every Windows 10
# resolves (since Windows 8 and 8.1).
system_dlls+="api-ms-win-core-winrt-l1-1-0.dll api-ms-win-core-winrt-error-l1-1-1.dll "
windows11_functions=" MFCreateVirtualCamera MFIsVirtualCameraTypeSupported "
# Functions a DLL exports by name in some versions only, as dll!function: imported by name, they
# keep the deliverable from loading on the others (look them up by ordinal when first needed).
unnamed_somewhere=" comctl32.dll!GetWindowSubclass "
# What every deliverable imports: the import table's positive control.
required_dlls="kernel32.dll"

failures=0
fail() {
  echo "FAIL $name: $*"
  failures=$((failures + 1))
}

for name in "$@"; do
  if ! row=$(deliverable "$name"); then
    fail "not a deliverable of this check"
    continue
  fi
  IFS='|' read -r path subsystem exports level <<<"$row"
  before=$failures
  file="$build/$path"
  if [ ! -f "$file" ]; then
    fail "$path was not built"
    continue
  fi
  headers=$("$objdump" -p "$file") || { fail "objdump cannot read $path"; continue; }

  grep -q 'file format pei-x86-64' <<<"$headers" || fail "not an x86-64 PE image"
  grep -qE '^Magic[[:space:]]+020b' <<<"$headers" || fail "not PE32+"
  if [ -n "$subsystem" ]; then
    grep -qE "^Subsystem[[:space:]]+[0-9a-f]+[[:space:]]+\($subsystem\)" <<<"$headers" ||
      fail "subsystem is not $subsystem: $(grep -E '^Subsystem' <<<"$headers")"
  fi

  if [ -n "$exports" ]; then
    actual=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" |
      sed -nE 's/^[[:space:]]+\[[[:space:]]*[0-9]+\] (.+)$/\1/p' | sort | tr '\n' ' ' | sed 's/ $//')
    [ "$actual" = "$exports" ] || fail "exports are '$actual', expected '$exports'"
  fi

  # Each import table entry: a DLL Name line, the column header, then one line per function
  # (its thunk's address, then hint and name, or the ordinal and "<none>" for one imported by
  # ordinal), then a blank line.
  function_line='^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9a-f]+[[:space:]]+([^[:space:]]+)'
  dlls=" "
  dll=""
  count=0
  while IFS= read -r line; do
    if [[ $line =~ DLL\ Name:\ (.+)$ ]]; then
      dll=${BASH_REMATCH[1],,}
      count=0
      dlls+="$dll "
      [[ $system_dlls == *" $dll "* ]] || fail "imports $dll at load time"
    elif [ -n "$dll" ] && [[ $line =~ ^[[:space:]]*$ ]]; then
      [ "$count" -gt 0 ] || fail "imports no function of $dll (its entries did not parse)"
      dll=""
    elif [ -n "$dll" ] && [[ $line =~ $function_line ]]; then
      fn=${BASH_REMATCH[1]}
      count=$((count + 1))
      [ "$fn" = "<none>" ] && continue
      [[ $windows11_functions == *" $fn "* ]] && fail "imports $fn from $dll at load time"
      [[ $unnamed_somewhere == *" $dll!$fn "* ]] &&
        fail "imports $fn from $dll by name, which some versions of $dll do not export"
    fi
  done < <(sed -n '/^The Import Tables/,/^The Export Tables\|^PE File Base Relocations\|^The Function Table/p' <<<"$headers"; echo)
  if [ "$dlls" = " " ]; then
    fail "no DLL read from the import table in objdump -p's output (nothing parsed)"
  else
    for required in $required_dlls; do
      [[ $dlls == *" $required "* ]] ||
        fail "does not import $required (its import table did not parse as expected)"
    done
  fi

  if [ -n "$level" ]; then
    # The manifest is a resource of the image; its text is stored as it is.
    manifest=$(grep -ao '<requestedExecutionLevel [^>]*>' "$file")
    [[ $manifest =~ level=\"$level\" ]] && [[ $manifest =~ uiAccess=\"false\" ]] ||
      fail "manifest does not ask for $level without UI access: '${manifest:-no manifest}'"
  fi

  if [[ $path != *.exe ]]; then
    grep -qE '^[[:space:]]+DLL$' <<<"$headers" || fail "not a DLL image"
  fi

  [ "$failures" -eq "$before" ] && echo "ok $name ($path${subsystem:+: $subsystem}${exports:+: exports $exports}${level:+: $level})"
done

[ "$failures" -eq 0 ]
