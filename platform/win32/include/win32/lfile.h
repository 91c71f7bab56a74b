// The old file calls over file handles: OpenFile and the _l* functions, whose HFILE is the file's handle value.
#pragma once

#include "win32/types.h"

typedef int HFILE;
#define HFILE_ERROR ((HFILE)-1)

#define OF_READ 0x00000000
#define OF_WRITE 0x00000001
#define OF_READWRITE 0x00000002
#define OF_SHARE_COMPAT 0x00000000
#define OF_SHARE_EXCLUSIVE 0x00000010
#define OF_SHARE_DENY_WRITE 0x00000020
#define OF_SHARE_DENY_READ 0x00000030
#define OF_SHARE_DENY_NONE 0x00000040
#define OF_CREATE 0x00001000
#define OF_EXIST 0x00004000

#define OFS_MAXPATHNAME 128
typedef struct _OFSTRUCT {
    BYTE cBytes;
    BYTE fFixedDisk;
    WORD nErrCode;
    WORD Reserved1;
    WORD Reserved2;
    CHAR szPathName[OFS_MAXPATHNAME];
} OFSTRUCT, *LPOFSTRUCT, *POFSTRUCT;

// Opens (or with OF_CREATE creates) the file; HFILE_ERROR with the error in nErrCode and GetLastError.
// OF_EXIST only tests that the file opens and closes it again.
HFILE OpenFile(LPCSTR lpFileName, LPOFSTRUCT lpReOpenBuff, UINT uStyle);
HFILE _lopen(LPCSTR lpPathName, int iReadWrite);
HFILE _lcreat(LPCSTR lpPathName, int iAttribute);
// The bytes read (fewer at the end of the file), or HFILE_ERROR as UINT (_lread) or long (_hread).
UINT _lread(HFILE hFile, LPVOID lpBuffer, UINT uBytes);
LONG _hread(HFILE hFile, LPVOID lpBuffer, LONG lBytes);
UINT _lwrite(HFILE hFile, LPCSTR lpBuffer, UINT uBytes);
LONG _hwrite(HFILE hFile, LPCSTR lpBuffer, LONG lBytes);
// The new position, or HFILE_ERROR.
LONG _llseek(HFILE hFile, LONG lOffset, int iOrigin);
HFILE _lclose(HFILE hFile);
