; tumble's installer for 64-bit Windows, made by package.sh with Debian's
; makensis from the zip's staged folder:
;   makensis -DVERSION=1.3.0 -DPUBLISHER=... -DFILES=files.nsh -DICON=tumble.ico -DOUTFILE=setup.exe tumble.nsi
; FILES defines the macros install_files and remove_files, one line a file
; of that folder, so the installer holds what the zip holds and its
; uninstaller removes exactly that.
; It installs for the current user alone, with no administrator rights, into
; a folder of the user's own: there SDL can write stderr.txt beside
; tumble.exe, and the user can replace the picture and music.

Unicode true
; The 64-bit stub: Debian's 64-bit wine runs it, where the 32-bit one needs
; wine32; tumble.exe is 64-bit anyway.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define uninstall_key "Software\Microsoft\Windows\CurrentVersion\Uninstall\tumble"

Name "tumble"
OutFile "${OUTFILE}"
; The program's own rocket, for the setup and its uninstaller alike.
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\tumble"
; Installed before (maybe with /D=), installed again there.
InstallDirRegKey HKCU "${uninstall_key}" "InstallLocation"

!include "LogicLib.nsh"
!include "MUI2.nsh"
!include "${FILES}"

!define MUI_WELCOMEPAGE_TITLE "tumble ${VERSION}"
!define MUI_WELCOMEPAGE_TEXT "tumble fills the screen with one picture that drifts across a black \
background, bounces off the edges, turns and slowly swells and shrinks, while a piece of music \
loops. Any key or mouse button ends it.$\r$\n$\r$\n\
It installs for you alone, with no administrator rights, into$\r$\n$\r$\n\
$INSTDIR$\r$\n$\r$\n\
with an entry in the Start menu. Its picture and music are the files tavrin.png and tavrin.ogg \
there: replace them with your own under the same names.$\r$\n$\r$\n\
Click Install to continue."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "tumble is installed"
; Large: the text above the two boxes, which would cover its end.
!define MUI_FINISHPAGE_TEXT_LARGE
!define MUI_FINISHPAGE_TEXT "Start it from the Start menu; remove it in Apps && features.$\r$\n$\r$\n\
It opens no console: it writes its lines into stderr.txt in $INSTDIR, and shows a problem \
that stops it in a message box too."
!define MUI_FINISHPAGE_RUN "$INSTDIR\tumble.exe"
!define MUI_FINISHPAGE_RUN_NOTCHECKED
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "tumble" section_tumble
    ; An earlier install's own uninstaller removes what it made, files this
    ; version no longer has included; run in place (_?=) so that it is
    ; waited for.
    ReadRegStr $0 HKCU "${uninstall_key}" "InstallLocation"
    ${If} $0 != ""
    ${AndIf} ${FileExists} "$0\uninstall.exe"
        ExecWait '"$0\uninstall.exe" /S _?=$0'
        Delete "$0\uninstall.exe"
        RMDir "$0"
    ${EndIf}

    !insertmacro install_files
    WriteUninstaller "$INSTDIR\uninstall.exe"
    ; The shortcut starts tumble in its folder (the output path), where it
    ; reads its picture and music.
    SetOutPath "$INSTDIR"
    CreateShortcut "$SMPROGRAMS\tumble.lnk" "$INSTDIR\tumble.exe" "" "$INSTDIR\tumble.exe" 0 \
        SW_SHOWNORMAL "" "A picture that drifts, bounces, turns and pulses while music loops"

    WriteRegStr HKCU "${uninstall_key}" "DisplayName" "tumble"
    WriteRegStr HKCU "${uninstall_key}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${uninstall_key}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${uninstall_key}" "DisplayIcon" "$INSTDIR\tumble.exe,0"
    WriteRegStr HKCU "${uninstall_key}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${uninstall_key}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${uninstall_key}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${uninstall_key}" "NoModify" 1
    WriteRegDWORD HKCU "${uninstall_key}" "NoRepair" 1
    ; In KiB, as makensis counted the files.
    SectionGetSize ${section_tumble} $0
    WriteRegDWORD HKCU "${uninstall_key}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
    !insertmacro remove_files
    ; SDL's start-up layer makes these beside tumble.exe.
    Delete "$INSTDIR\stdout.txt"
    Delete "$INSTDIR\stderr.txt"
    Delete "$INSTDIR\uninstall.exe"
    ; Not recursive: what the user put there stays, and the folder with it.
    RMDir "$INSTDIR"
    ; Made by this installer on a fresh profile: removed only when empty.
    RMDir "$LOCALAPPDATA\Programs"
    Delete "$SMPROGRAMS\tumble.lnk"
    DeleteRegKey HKCU "${uninstall_key}"
    DeleteRegKey /ifempty HKCU "Software\Microsoft\Windows\CurrentVersion\Uninstall"
SectionEnd
