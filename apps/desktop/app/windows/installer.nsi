; The installer of Wendlow Desktop: per user (no elevation), into the user's programs folder, with
; its uninstall entry under HKCU.
;
;   makensis -DVERSION=0.1.25 -DPROGRAM=<wendlow-desktop.exe> -DICON=<icon.ico> \
;            -DOUTFILE=<setup.exe> installer.nsi
;
; Modes: interactive (folder page, progress); /S silent (nothing shown); /P passive, the mode the
; self-update starts it in (progress only, no questions, then the program starts again; anything
; after /P, such as the updater's "--", is ignored). A running instance is asked to end before
; any file is replaced, and ended if it does not. The uninstaller (/S silent too) removes the
; files, the shortcut, the uninstall entry and the start-at-login value.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifndef VERSION | PROGRAM | ICON | OUTFILE
  !error "VERSION, PROGRAM, ICON and OUTFILE must be defined"
!endif

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "WinMessages.nsh"

!define PRODUCT "Wendlow Desktop"
!define IDENTIFIER "dev.wendlow.desktop"
!define EXE "wendlow-desktop.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The program's tray window; asked to close, the program ends as after its own "Quit".
!define TRAY_WINDOW_CLASS "WendlowDesktopTray"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "LegalCopyright" ""
ShowInstDetails show

Var Passive

Page directory SkipWhenPassive
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Ends a running instance: asks its tray window to close, waits up to ten seconds for the
; program to go, then ends what is left of it.
!macro StopRunningProgram un
Function ${un}StopRunningProgram
  StrCpy $1 0
  loop:
    FindWindow $0 "${TRAY_WINDOW_CLASS}" ""
    StrCmp $0 0 gone
    ${If} $1 == 0
      SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
    ${EndIf}
    IntOp $1 $1 + 1
    IntCmp $1 40 force
    Sleep 250
    Goto loop
  force:
    ExecWait '"$SYSDIR\taskkill.exe" /F /IM "${EXE}"'
  gone:
  ; The process may still hold its file for a moment after its window went.
  StrCpy $1 0
  unlocked:
    IfFileExists "$INSTDIR\${EXE}" 0 done
    ClearErrors
    Rename "$INSTDIR\${EXE}" "$INSTDIR\${EXE}.old"
    IfErrors 0 renamed
    IntOp $1 $1 + 1
    IntCmp $1 40 done
    Sleep 250
    Goto unlocked
  renamed:
    Delete "$INSTDIR\${EXE}.old"
  done:
FunctionEnd
!macroend
!insertmacro StopRunningProgram ""
!insertmacro StopRunningProgram "un."

Function .onInit
  SetShellVarContext current
  StrCpy $Passive 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/P" $R1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

Section "Install"
  ${If} $Passive == 1
    SetAutoClose true
  ${EndIf}
  Call StopRunningProgram
  SetOutPath "$INSTDIR"
  File "/oname=${EXE}" "${PROGRAM}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ; After an update the program comes back by itself.
  ${If} $Passive == 1
    Exec '"$INSTDIR\${EXE}"'
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Uninstall"
  Call un.StopRunningProgram
  DeleteRegValue HKCU "${RUN_KEY}" "${IDENTIFIER}"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\${EXE}.old"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
