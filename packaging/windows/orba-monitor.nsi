; The Windows installer: orba-monitor.exe (the window), orba-flash.exe and
; orba-term.exe (the console programs), a Start-menu entry for the window,
; an uninstaller, and the entry in Add/Remove Programs with the version.
; Run over an installation already there (an older version, or this one
; again), it replaces it in place: one copy, in the folder it was in, one
; entry. The uninstaller removes what the
; installer put there and leaves the user's own files. Built by
; scripts/build-windows.sh:
;   makensis -DVERSION=1.0.0 -DSOURCE=<folder with the programs> -DOUTFILE=<setup.exe> orba-monitor.nsi
; A 64-bit installer for the 64-bit programs (and for a 64-bit-only Wine).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!ifndef VERSION
  !error "VERSION is required"
!endif
!ifndef SOURCE
  !error "SOURCE is required"
!endif
!ifndef OUTFILE
  !define OUTFILE "orba-monitor-${VERSION}-setup.exe"
!endif

!define PRODUCT "Orba serial monitor"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\OrbaMonitor"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Orba Monitor"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Orba"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The installation already there is removed by its own uninstaller first, so
; no file that only the older version had stays behind. _?= runs it where it
; is, so that ExecWait waits for it; it cannot delete itself meanwhile.
Function RemovePrevious
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  StrCmp $0 "" done
  IfFileExists "$0\uninstall.exe" 0 done
  DetailPrint "Removing the installation in $0"
  ExecWait '"$0\uninstall.exe" /S _?=$0'
  Delete "$0\uninstall.exe"
  RMDir "$0"
done:
FunctionEnd

Section "Install"
  SetShellVarContext all
  Call RemovePrevious
  SetOutPath "$INSTDIR"
  File "${SOURCE}\orba-monitor.exe"
  File "${SOURCE}\orba-flash.exe"
  File "${SOURCE}\orba-term.exe"
  File "${SOURCE}\README.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; The window's working folder is where it reads os.hex.tmp and writes ghc:
  ; the shortcut starts it in the user's documents.
  SetOutPath "$DOCUMENTS"
  CreateShortCut "$SMPROGRAMS\Orba Monitor.lnk" "$INSTDIR\orba-monitor.exe" "" "$INSTDIR\orba-monitor.exe" 0
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Orba"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\orba-monitor.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\Orba Monitor.lnk"
  Delete "$INSTDIR\orba-monitor.exe"
  Delete "$INSTDIR\orba-flash.exe"
  Delete "$INSTDIR\orba-term.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The port the window remembers is the user's: removed only when asked
  ; (a silent uninstall keeps it).
  MessageBox MB_YESNO|MB_ICONQUESTION "Also forget the serial port Orba Monitor remembers?" /SD IDNO IDNO keep_port
  DeleteRegKey HKCU "Software\Orba Monitor"
  keep_port:
SectionEnd
