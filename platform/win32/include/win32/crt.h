// The C run-time's path splitting and joining, with the Microsoft run-time's part limits, and its streams over
// Windows file names.
#pragma once

#include <cstddef>
#include <cstdio>

#define _MAX_PATH 260
#define _MAX_DRIVE 3
#define _MAX_DIR 256
#define _MAX_FNAME 256
#define _MAX_EXT 256

typedef int errno_t;

// Splits a path into drive ("C:"), directory (with its trailing separator), file name and extension (from the
// last dot of the name, dot included). Any part pointer may be null when the part is not wanted.
// _splitpath assumes buffers of _MAX_DRIVE, _MAX_DIR, _MAX_FNAME and _MAX_EXT characters and cuts a longer
// part to fit. _splitpath_s writes nothing past the given sizes: when a part does not fit it returns ERANGE
// and leaves every part empty; EINVAL for a null path, or a null part with a non-zero size (or the reverse).
void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext);
errno_t _splitpath_s(const char* path, char* drive, std::size_t driveNumberOfElements, char* dir,
                     std::size_t dirNumberOfElements, char* fname, std::size_t nameNumberOfElements, char* ext,
                     std::size_t extNumberOfElements);

// Joins the parts: the drive letter and a colon, the directory with a backslash added when it ends with no
// separator, the name, and the extension with a dot added when it has none. Null or empty parts are left out.
// _makepath assumes a buffer of _MAX_PATH characters and cuts a longer path to fit. _makepath_s returns ERANGE
// and leaves the path empty when it does not fit; EINVAL for a null buffer or a zero size.
void _makepath(char* path, const char* drive, const char* dir, const char* fname, const char* ext);
errno_t _makepath_s(char* path, std::size_t sizeInCharacters, const char* drive, const char* dir, const char* fname,
                    const char* ext);

// Sharing modes of _fsopen (the stand-in shares every file as the host does).
#define _SH_DENYRW 0x10
#define _SH_DENYWR 0x20
#define _SH_DENYRD 0x30
#define _SH_DENYNO 0x40

// A stdio stream on a Windows file name ("C:\\shot.jpg"), in the modes of fopen ("rb", "wb", "a", "r+" ...).
// The name is checked as CreateFile checks it (drives, read-only drives, case-insensitive lookup; a file that
// is written is created under the name given); null with errno set (ENOENT, EACCES, EINVAL) when refused.
std::FILE* _fsopen(const char* filename, const char* mode, int shflag);
