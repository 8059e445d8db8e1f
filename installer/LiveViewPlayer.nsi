; Setup program for LiveViewPlayer: the tool and our media parser under
; Program Files (the 32-bit one on 64-bit Windows: this is a 32-bit setup
; program), the media parser registered for every user, a Start-menu shortcut
; that starts the tool in the user's own Documents\LiveViewPlayer (the tool
; writes its files into its working folder, and Program Files is not writable
; for the user), and an uninstaller in Add/Remove Programs.
;
; Built by scripts/package, which passes:
;   VERSION          the version shown to people (git describe)
;   VERSION_NUMERIC  X.Y.Z.N for the version resource
;   FILES            the folder holding what is installed
;   INSTALL_LIST     an include of SetOutPath/File lines for FILES
;   UNINSTALL_LIST   an include of the matching Delete/RMDir lines
;   OUTFILE          the setup program to write
;   ICON             the tool's icon (optional)
;
; Exit codes: 0 done, 1 cancelled, 2 refused (the tool is running, or not
; run as administrator), 3 the media parser could not be registered.

Unicode true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include FileFunc.nsh

!define PRODUCT "LiveViewPlayer"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; The tool's two windows, by the captions it gives them.
!define MAIN_CAPTION "Получение настроек для камер AXIS"
!define RESULTS_CAPTION "Результаты выполнения запроса"
!define DIALOG_CLASS "#32770"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
!ifdef ICON
Icon "${ICON}"
UninstallIcon "${ICON}"
!endif
ShowUninstDetails show

VIProductVersion "${VERSION_NUMERIC}"
VIFileVersion "${VERSION_NUMERIC}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "LegalCopyright" ""

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Refusals come before anything is changed. Both the setup program and the
; uninstaller need them, and NSIS wants the uninstaller's functions to carry
; the "un." prefix, hence the macro.
!macro REFUSALS prefix
Function ${prefix}RefuseWithoutAdmin
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    MessageBox MB_ICONSTOP|MB_OK "${PRODUCT} setup must run as an administrator: the media parser is registered for every user of this computer.$\r$\n$\r$\nRight-click the program and choose $\"Run as administrator$\"." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
FunctionEnd

; A running tool holds LiveViewPlayer.exe and mediaparser.dll open: replacing
; or removing them would fail half-way. Its windows are found wherever it was
; started from; a copy started from the installed folder also shows as a file
; that cannot be opened for writing.
Function ${prefix}RefuseWhileRunning
  FindWindow $0 "${DIALOG_CLASS}" "${MAIN_CAPTION}"
  ${If} $0 = 0
    FindWindow $0 "${DIALOG_CLASS}" "${RESULTS_CAPTION}"
  ${EndIf}
  ${If} $0 = 0
  ${AndIf} ${FileExists} "$INSTDIR\LiveViewPlayer.exe"
    ClearErrors
    FileOpen $1 "$INSTDIR\LiveViewPlayer.exe" a
    ${If} ${Errors}
      StrCpy $0 1
    ${Else}
      FileClose $1
    ${EndIf}
  ${EndIf}
  ${If} $0 <> 0
    MessageBox MB_ICONSTOP|MB_OK "${PRODUCT} is running. Close it (button $\"Выход$\") and start this program again." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
FunctionEnd
!macroend
!insertmacro REFUSALS ""
!insertmacro REFUSALS "un."

Function .onInit
  Call RefuseWithoutAdmin
  Call RefuseWhileRunning
FunctionEnd

Function un.onInit
  Call un.RefuseWithoutAdmin
  Call un.RefuseWhileRunning
FunctionEnd

Section "${PRODUCT}"
  !include "${INSTALL_LIST}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; DllRegisterServer keeps its own policy: another media parser that is
  ; installed keeps the name, ours is then registered by its class only.
  ClearErrors
  RegDLL "$INSTDIR\mediaparser.dll"
  ${If} ${Errors}
    MessageBox MB_ICONSTOP|MB_OK "The media parser $INSTDIR\mediaparser.dll could not be registered." /SD IDOK
    SetErrorLevel 3
    Abort
  ${EndIf}

  ; The installing user's own folder: the tool saves its two files in its
  ; working folder, where the operator finds them to send them on.
  SetShellVarContext current
  CreateDirectory "$DOCUMENTS\${PRODUCT}"
  SetOutPath "$DOCUMENTS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\LiveViewPlayer.exe" "" "$INSTDIR\LiveViewPlayer.exe" 0
  SetOutPath "$INSTDIR"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\LiveViewPlayer.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  ; The shortcut is in the installing user's Start menu; the uninstaller may
  ; run as another administrator and must still find it.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Shortcut" "$SMPROGRAMS\${PRODUCT}.lnk"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Uninstall"
  ; Our class always goes; DllUnregisterServer removes the name only while it
  ; still names our class, so a media parser registered since keeps it.
  UnRegDLL "$INSTDIR\mediaparser.dll"

  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "Shortcut"
  ${If} $0 != ""
    Delete "$0"
  ${EndIf}
  SetShellVarContext current
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"

  !include "${UNINSTALL_LIST}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; Documents\LiveViewPlayer stays, with the files captured into it.
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
