; Setup program for LiveViewPlayer: the tool and our media parser under
; Program Files (the 32-bit one on 64-bit Windows: this is a 32-bit setup
; program), the media parser registered for every user, a Start-menu shortcut
; that starts the tool in the user's own Documents\LiveViewPlayer (the tool
; writes its files into its working folder, and Program Files is not writable
; for the user), a Start-menu shortcut to the operator's guide beside it, and
; an uninstaller in Add/Remove Programs. Pages and messages are Russian on a
; Russian system and English elsewhere: NSIS takes the language of the user's
; interface when it has it, the first one inserted otherwise.
;
; Built by scripts/package, which passes:
;   VERSION          the release number (the VERSION file), X.Y.Z
;   VERSION_NUMERIC  X.Y.Z.0 for the version resource
;   BUILD_DESCRIPTION  which build it is, for developers ("git N-gHASH")
;   FILES            the folder holding what is installed
;   INSTALL_LIST     an include of SetOutPath/File lines for FILES
;   UNINSTALL_LIST   an include of the matching Delete/RMDir lines
;   OUTFILE          the setup program to write
;   ICON             the tool's icon (optional)
;   GUIDE            the guide's file name inside FILES
;
; Exit codes: 0 done, 1 cancelled, 2 refused (the tool is running, or not
; run as administrator), 3 the media parser could not be registered.

Unicode true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include FileFunc.nsh
!include MUI2.nsh

!define PRODUCT "LiveViewPlayer"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; The tool's two windows, by the captions it gives them.
!define MAIN_CAPTION "Получение настроек для камер AXIS"
!define RESULTS_CAPTION "Результаты выполнения запроса"
!define DIALOG_CLASS "#32770"

Name "${PRODUCT}"
; The version on every page, where it does not crowd the titles.
BrandingText "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

!define MUI_ABORTWARNING
!ifdef ICON
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!endif
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\${GUIDE}"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "$(GuideOpen)"
!define MUI_FINISHPAGE_NOAUTOCLOSE
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; English first: it is the language for a system whose language is neither.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"

LangString NeedAdmin ${LANG_ENGLISH} "${PRODUCT} setup must run as an administrator: the media parser is registered for every user of this computer.$\r$\n$\r$\nRight-click the program and choose $\"Run as administrator$\"."
LangString NeedAdmin ${LANG_RUSSIAN} "Программу установки ${PRODUCT} нужно запускать от имени администратора: компонент media parser регистрируется для всех пользователей компьютера.$\r$\n$\r$\nЩёлкните программу правой кнопкой мыши и выберите $\"Запуск от имени администратора$\"."
LangString ToolRunning ${LANG_ENGLISH} "${PRODUCT} is running. Close it (button $\"Выход$\") and start this program again."
LangString ToolRunning ${LANG_RUSSIAN} "${PRODUCT} запущена. Закройте её (кнопка $\"Выход$\") и запустите эту программу снова."
LangString RegisterFailed ${LANG_ENGLISH} "The media parser $INSTDIR\mediaparser.dll could not be registered."
LangString RegisterFailed ${LANG_RUSSIAN} "Не удалось зарегистрировать компонент media parser $INSTDIR\mediaparser.dll."
LangString GuideName ${LANG_ENGLISH} "${PRODUCT} guide (Russian)"
LangString GuideName ${LANG_RUSSIAN} "${PRODUCT} - руководство"
LangString GuideOpen ${LANG_ENGLISH} "Open the operator's guide (Russian)"
LangString GuideOpen ${LANG_RUSSIAN} "Открыть руководство оператора"

VIProductVersion "${VERSION_NUMERIC}"
VIFileVersion "${VERSION_NUMERIC}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "LiveViewPlayer developers"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "Copyright (C) LiveViewPlayer developers; run-time libraries: see NOTICE.txt"
VIAddVersionKey /LANG=${LANG_ENGLISH} "Comments" "${BUILD_DESCRIPTION}"

; Refusals come before anything is changed. Both the setup program and the
; uninstaller need them, and NSIS wants the uninstaller's functions to carry
; the "un." prefix, hence the macro.
!macro REFUSALS prefix
Function ${prefix}RefuseWithoutAdmin
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    MessageBox MB_ICONSTOP|MB_OK "$(NeedAdmin)" /SD IDOK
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
  ; The survey is a console program without windows: only its file tells.
  ${If} $0 = 0
  ${AndIf} ${FileExists} "$INSTDIR\LiveViewSurvey.exe"
    ClearErrors
    FileOpen $1 "$INSTDIR\LiveViewSurvey.exe" a
    ${If} ${Errors}
      StrCpy $0 1
    ${Else}
      FileClose $1
    ${EndIf}
  ${EndIf}
  ${If} $0 <> 0
    MessageBox MB_ICONSTOP|MB_OK "$(ToolRunning)" /SD IDOK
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
  ; Earlier setups installed the developers' documents; an install over one
  ; takes them away, or the uninstaller, which removes what this one
  ; installed, would leave them and the folder behind.
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\docs\*.md"
  Delete "$INSTDIR\docs\screenshots\*.png"
  RMDir "$INSTDIR\docs\screenshots"
  RMDir "$INSTDIR\docs"
  !include "${INSTALL_LIST}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; DllRegisterServer keeps its own policy: another media parser that is
  ; installed keeps the name, ours is then registered by its class only.
  ClearErrors
  RegDLL "$INSTDIR\mediaparser.dll"
  ${If} ${Errors}
    MessageBox MB_ICONSTOP|MB_OK "$(RegisterFailed)" /SD IDOK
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
  ; A second install in another language must not leave the first one's
  ; guide shortcut behind.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "GuideShortcut"
  ${If} $0 != ""
  ${AndIf} $0 != "$SMPROGRAMS\$(GuideName).lnk"
    Delete "$0"
  ${EndIf}
  CreateShortcut "$SMPROGRAMS\$(GuideName).lnk" "$INSTDIR\${GUIDE}"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\LiveViewPlayer.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  ; The shortcut is in the installing user's Start menu; the uninstaller may
  ; run as another administrator and must still find it.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Shortcut" "$SMPROGRAMS\${PRODUCT}.lnk"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "GuideShortcut" "$SMPROGRAMS\$(GuideName).lnk"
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
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "GuideShortcut"
  ${If} $0 != ""
    Delete "$0"
  ${EndIf}
  SetShellVarContext current
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\$(GuideName).lnk"

  !include "${UNINSTALL_LIST}"
  ; This is the uninstaller's copy in the temporary folder; the process that
  ; started it returns at once, but until it has ended its file cannot be
  ; deleted (nor then the folder). On a busy machine that takes a moment:
  ; wait for it, bounded, and leave the rest to the next restart.
  StrCpy $1 0
  ${Do}
    ClearErrors
    Delete "$INSTDIR\uninstall.exe"
    ${IfNot} ${FileExists} "$INSTDIR\uninstall.exe"
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 >= 100
      Delete /REBOOTOK "$INSTDIR\uninstall.exe"
      ${Break}
    ${EndIf}
    Sleep 100
  ${Loop}
  RMDir /REBOOTOK "$INSTDIR"
  ; Documents\LiveViewPlayer stays, with the files captured into it.
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
