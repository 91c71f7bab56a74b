// The toolbox picture a control registers: "module, id" under its class's ToolboxBitmap32, loaded from that
// module's resources, written out as a BMP file and read back by ImageMagick as the control's own 16 x 15
// picture (the same pixels as the bitmap its resources were built from).
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace controltest {

// Runs a shell command and returns its printed text, with stderr folded into stdout because
// ImageMagick's compare prints its metric on stderr. A pipe that cannot be opened gives an empty
// string and the exit status is dropped, so a caller judges by the text alone.
inline std::string ShellOutput(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    ::pclose(pipe);
    return out;
}

// A failed ASSERT leaves this function only; the calling test goes on unless it checks for fatal
// failures itself.
inline void ExpectToolboxBitmap(const std::string& clsidKey, const std::string& sourceBitmap,
                                const std::string& outputFolder) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, (clsidKey + "\\ToolboxBitmap32").c_str(), 0, KEY_READ, &key),
              ERROR_SUCCESS);
    char value[MAX_PATH + 32] = {};
    // One byte is held back so that the zeroed last byte ends the string even when the stored
    // value has no terminator.
    DWORD size = sizeof value - 1, type = 0;
    const LONG read = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    ASSERT_EQ(read, ERROR_SUCCESS);
    const std::string entry = value;
    // Searched from the end, since a folder name may hold a comma too: "C:\A, B\x.ocx, 1" splits
    // into "C:\A, B\x.ocx" and "1".
    const size_t comma = entry.rfind(", ");
    ASSERT_NE(comma, std::string::npos) << entry;
    const std::string module = entry.substr(0, comma);
    EXPECT_EQ(entry.substr(comma + 2), "1");
    HMODULE library = LoadLibraryA(module.c_str());
    ASSERT_NE(library, nullptr) << module;
    HBITMAP bitmap = LoadBitmapA(library, MAKEINTRESOURCEA(1));
    ASSERT_NE(bitmap, nullptr);
    BITMAP shape{};
    ASSERT_NE(GetObjectA(bitmap, sizeof shape, &shape), 0);
    EXPECT_EQ(shape.bmWidth, 16);
    EXPECT_EQ(shape.bmHeight, 15);

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = shape.bmWidth;
    // A positive height asks for the rows bottom-up, the order a BMP file keeps them in, so the
    // bits are written out unchanged.
    info.bmiHeader.biHeight = shape.bmHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    // Rows are padded to four bytes: 16 pixels take 48 bytes, already a multiple, and 15 rows make
    // 720.
    const DWORD stride = (static_cast<DWORD>(shape.bmWidth) * 3 + 3) & ~3u;
    std::vector<BYTE> bits(static_cast<size_t>(stride) * static_cast<size_t>(shape.bmHeight));
    HDC screen = GetDC(nullptr);
    const int lines =
        GetDIBits(screen, bitmap, 0, static_cast<UINT>(shape.bmHeight), bits.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    DeleteObject(bitmap);
    FreeLibrary(library);
    ASSERT_EQ(lines, shape.bmHeight);

    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    file.bfSize = file.bfOffBits + static_cast<DWORD>(bits.size());
    info.bmiHeader.biSizeImage = static_cast<DWORD>(bits.size());
    const std::string path = outputFolder + "/toolbox.bmp";
    {
        // The stream lives in a block of its own so that it is flushed and closed before the tools
        // below open the file.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(&file), sizeof file);
        out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
        out.write(reinterpret_cast<const char*>(bits.data()), static_cast<std::streamsize>(bits.size()));
    }
    EXPECT_EQ(ShellOutput("identify -format '%w %h' '" + path + "'"), "16 15");
    // Pixels that differ from the source picture (ImageMagick prints their count).
    EXPECT_EQ(ShellOutput("compare -metric AE '" + path + "' '" + sourceBitmap + "' null:"), "0");
}

} // namespace controltest
