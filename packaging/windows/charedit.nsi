; The Windows installer of charedit: per user, without administrator rights.
; Built by `make windows-installer` (cmake/windows.cmake), which defines:
;   VERSION       project()'s version, 1.0.0
;   VERSION_QUAD  the same with four numbers, 1.0.0.0, for the version resource
;   PUBLISHER, COPYRIGHT, DESCRIPTION   as the program's own version resource says
;   PROGRAM, README, LICENCES, ICON     the files to pack (host paths)
;   OUTFILE       the installer to write
;
; It writes, and its uninstaller removes again, only this:
;   %LOCALAPPDATA%\Programs\charedit\  charedit.exe, README.txt, LICENCES.txt,
;                                     uninstall.exe (and the program's
;                                     Gdebug.txt, which it writes beside itself)
;   the Start menu's charedit.lnk
;   HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\charedit
;   HKCU\Software\Classes\Applications\charedit.exe   ("Open with")
; The user's backups and kept edits in %LOCALAPPDATA%\charedit are the
; program's, not the installer's: the uninstaller never touches them.

Unicode true
; The default x86 stub does not run where only 64-bit Windows programs run
; (a 64-bit-only Wine), and the program itself is 64-bit.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestSupportedOS {8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}
ManifestDPIAware true

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define PRODUCT "charedit"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define OPEN_WITH_KEY "Software\Classes\Applications\${PRODUCT}.exe"
!define UNINSTALLER "uninstall.exe"
!define DEBUG_LOG "Gdebug.txt"  ; the program's log, beside it when it may write there

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; A second install goes where the first is, so one uninstall entry stays true.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PRODUCT}.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT} now"
!define MUI_UNCONFIRMPAGE_TEXT_TOP "${PRODUCT} will be removed from the folder below, with its Start menu entry and its entries in the registry. Your backups and kept edits in %LOCALAPPDATA%\${PRODUCT} are not removed: delete that folder yourself if you no longer want them."

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "${COPYRIGHT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "OriginalFilename" "${PRODUCT}-${VERSION}-setup.exe"

; Adds the size of $INSTDIR\NAME in KiB to $R9.
!macro add_file_size NAME
  ${GetSize} "$INSTDIR" "/M=${NAME} /S=0K /G=0" $0 $1 $2
  IntOp $R9 $R9 + $0
!macroend

Section "${PRODUCT}"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  ; A running charedit.exe cannot be replaced: the install stops with a
  ; message rather than leave the old program under the new entry.
  ClearErrors
  File "/oname=${PRODUCT}.exe" "${PROGRAM}"
  ${If} ${Errors}
    MessageBox MB_ICONSTOP "Cannot write $INSTDIR\${PRODUCT}.exe. Close ${PRODUCT} and run the installer again." /SD IDOK
    Abort
  ${EndIf}
  File "/oname=README.txt" "${README}"
  File "/oname=LICENCES.txt" "${LICENCES}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PRODUCT}.exe" "" "$INSTDIR\${PRODUCT}.exe" 0 SW_SHOWNORMAL "" "${DESCRIPTION}"

  StrCpy $R9 0
  !insertmacro add_file_size "${PRODUCT}.exe"
  !insertmacro add_file_size "README.txt"
  !insertmacro add_file_size "LICENCES.txt"
  !insertmacro add_file_size "${UNINSTALLER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PRODUCT}.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $R9  ; KiB
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ; Offered in "Open with" for any file, the default of no file type: saves
  ; have no extension of their own, so none is claimed.
  WriteRegStr HKCU "${OPEN_WITH_KEY}" "FriendlyAppName" "${PRODUCT}"
  WriteRegStr HKCU "${OPEN_WITH_KEY}\shell\open\command" "" '"$INSTDIR\${PRODUCT}.exe" "%1"'
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  ; The program first: while it runs, it cannot be removed, and nothing else
  ; is then taken away either.
  Delete "$INSTDIR\${PRODUCT}.exe"
  ${If} ${FileExists} "$INSTDIR\${PRODUCT}.exe"
    MessageBox MB_ICONSTOP "Cannot remove $INSTDIR\${PRODUCT}.exe. Close ${PRODUCT} and run the uninstaller again." /SD IDOK
    Abort
  ${EndIf}
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENCES.txt"
  Delete "$INSTDIR\${DEBUG_LOG}"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Not /r: a folder the user chose may hold files of their own.
  RMDir "$INSTDIR"
  ; The default install's parent, made by the first per-user install, goes
  ; when nothing else is installed there.
  RMDir "$LOCALAPPDATA\Programs"

  ; The entries are the latest install's. They are removed unless they name
  ; another folder that still holds the program (an install elsewhere since
  ; then): the program there decides, not how the two paths are spelled.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == ""
  ${OrIfNot} ${FileExists} "$0\${PRODUCT}.exe"
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    DeleteRegKey HKCU "${OPEN_WITH_KEY}"
    DeleteRegKey /ifempty HKCU "Software\Classes\Applications"
  ${EndIf}
SectionEnd
