// The message box of the platform layer.
//
// MessageBoxW runs the project's message-box program (a modal dialog on the
// X display) and waits for it; the program's exit status is the button.
// Without a display (no DISPLAY, or one that cannot be opened), without the
// program, or when the program fails, caption and text go to standard error
// and the result is IDOK.  Under a platform root, caption and text are also
// appended to <root>/messagebox.log before the box is shown.  Caption and
// text are shown as they stand, never used as a format.
#pragma once

#include "win/base.h"

#define MB_OK 0x00000000u
#define MB_ICONERROR 0x00000010u
#define MB_ICONHAND MB_ICONERROR
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONWARNING 0x00000030u
#define MB_ICONEXCLAMATION MB_ICONWARNING
#define MB_ICONINFORMATION 0x00000040u
#define MB_ICONASTERISK MB_ICONINFORMATION
#define MB_ICONMASK 0x000000F0u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_TASKMODAL 0x00002000u
#define MB_SETFOREGROUND 0x00010000u
#define MB_TOPMOST 0x00040000u
#define MB_SERVICE_NOTIFICATION 0x00200000u

#define IDOK 1
#define IDCANCEL 2

extern "C" {
int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);
}
