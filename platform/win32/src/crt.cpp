// Path splitting and joining with the Microsoft run-time's rules and limits.
#include "win32/crt.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace {

struct Parts {
    std::string drive, dir, fname, ext;
};

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// The path is cut at a drive colon, at the last separator and at the last dot after it, and no
// character is lost: the four parts joined end to end give the path back. "C:\a.b\c.tar.gz" gives
// "C:", "\a.b\", "c.tar" and ".gz".
Parts Split(const char* path) {
    Parts parts;
    const char* p = path;
    if (p[0] && p[1] == ':') {
        parts.drive.assign(p, 2);
        p += 2;
    }
    const char* lastSeparator = nullptr;
    for (const char* q = p; *q; ++q)
        if (IsSeparator(*q))
            lastSeparator = q;
    if (lastSeparator) {
        parts.dir.assign(p, static_cast<size_t>(lastSeparator + 1 - p));
        p = lastSeparator + 1;
    }
    // The search starts behind the last separator, so a dot in a directory name makes no
    // extension. A name that begins with its only dot, such as ".rc", is all extension with an
    // empty fname.
    const char* lastDot = std::strrchr(p, '.');
    if (lastDot) {
        parts.fname.assign(p, static_cast<size_t>(lastDot - p));
        parts.ext = lastDot;
    } else {
        parts.fname = p;
    }
    return parts;
}

// Copies at most size - 1 characters and terminates.
void CopyCut(char* out, size_t size, const std::string& text) {
    // Leaving here also keeps size - 1 below from wrapping around for a size of 0.
    if (!out || size == 0)
        return;
    const size_t n = text.size() < size ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Puts in the punctuation the caller left out: "C", "a", "b" and "txt" give "C:a\b.txt". Only the
// first character of drive counts, so "C" and "C:" do the same.
std::string Join(const char* drive, const char* dir, const char* fname, const char* ext) {
    std::string path;
    if (drive && *drive) {
        path += drive[0];
        path += ':';
    }
    if (dir && *dir) {
        path += dir;
        if (!IsSeparator(path.back()))
            path += '\\';
    }
    if (fname)
        path += fname;
    if (ext && *ext) {
        if (*ext != '.')
            path += '.';
        path += ext;
    }
    return path;
}

} // namespace

// A null path splits like an empty one, and a part too long for its buffer is cut without notice,
// where _splitpath_s reports ERANGE.
void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext) {
    const Parts parts = Split(path ? path : "");
    CopyCut(drive, _MAX_DRIVE, parts.drive);
    CopyCut(dir, _MAX_DIR, parts.dir);
    CopyCut(fname, _MAX_FNAME, parts.fname);
    CopyCut(ext, _MAX_EXT, parts.ext);
}

errno_t _splitpath_s(const char* path, char* drive, std::size_t driveNumberOfElements, char* dir,
                     std::size_t dirNumberOfElements, char* fname, std::size_t nameNumberOfElements, char* ext,
                     std::size_t extNumberOfElements) {
    struct Out {
        char* buffer;
        size_t size;
    };
    const Out outs[4] = {{drive, driveNumberOfElements},
                         {dir, dirNumberOfElements},
                         {fname, nameNumberOfElements},
                         {ext, extNumberOfElements}};
    auto clearAll = [&] {
        for (const Out& o : outs)
            if (o.buffer && o.size)
                o.buffer[0] = '\0';
    };
    bool invalid = !path;
    // A buffer and its size must be given together or left out together; a null buffer with a
    // size, or a buffer of size 0, is EINVAL.
    for (const Out& o : outs)
        invalid = invalid || (!o.buffer != (o.size == 0));
    if (invalid) {
        clearAll();
        return EINVAL;
    }
    const Parts parts = Split(path);
    const std::string* texts[4] = {&parts.drive, &parts.dir, &parts.fname, &parts.ext};
    // Every length is checked before the first copy, so a failure never leaves some parts filled
    // in. The terminator needs room too: "C:" does not fit a size of 2.
    for (int i = 0; i < 4; ++i) {
        if (outs[i].buffer && texts[i]->size() >= outs[i].size) {
            clearAll();
            return ERANGE;
        }
    }
    for (int i = 0; i < 4; ++i)
        CopyCut(outs[i].buffer, outs[i].size, *texts[i]);
    return 0;
}

void _makepath(char* path, const char* drive, const char* dir, const char* fname, const char* ext) {
    if (!path)
        return;
    CopyCut(path, _MAX_PATH, Join(drive, dir, fname, ext));
}

errno_t _makepath_s(char* path, std::size_t sizeInCharacters, const char* drive, const char* dir, const char* fname,
                    const char* ext) {
    if (!path || sizeInCharacters == 0)
        return EINVAL;
    const std::string joined = Join(drive, dir, fname, ext);
    // An equal length already fails, as the terminator takes one more character.
    if (joined.size() >= sizeInCharacters) {
        path[0] = '\0';
        return ERANGE;
    }
    CopyCut(path, sizeInCharacters, joined);
    return 0;
}
