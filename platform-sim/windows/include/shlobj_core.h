// The shell's file-drop block: the contents of a CF_HDROP.
#pragma once
#pragma GCC system_header

#include "minwindef.h"

typedef struct _DROPFILES {
    DWORD pFiles;  // offset of the file list from the start of the block
    POINT pt;
    BOOL fNC;
    BOOL fWide;  // the names are UTF-16
} DROPFILES, *LPDROPFILES;
static_assert(sizeof(DROPFILES) == 20, "DROPFILES");
