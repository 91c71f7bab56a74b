// The resource bundle: the file that the resource compiler (tools/rc) writes and the loader maps.
//
// All fields are little-endian. The file is
//   BundleHeader                       magic "TVRSRC01", entry count
//   BundleEntry[count]                 sorted by type, then name, then language
//   names and data                     each data block starts on a 4-byte boundary
// A type or name is a number (0x0000..0xFFFF) or, with kNameFlag set, the offset from the start of the file of
// a NUL-terminated upper-case name. The data of a resource is in the form Windows keeps it in memory: string
// blocks of 16 counted UTF-16 strings, DLGTEMPLATE(EX), MENUTEMPLATE, BITMAPINFOHEADER with colours and bits,
// VS_VERSIONINFO, and raw bytes for RCDATA and custom types.
#pragma once

#include <cstddef>
#include <cstdint>

namespace telvio::resources {

constexpr char kBundleMagic[8] = {'T', 'V', 'R', 'S', 'R', 'C', '0', '1'};
constexpr std::uint32_t kNameFlag = 0x80000000u;
constexpr std::uint32_t kMaxEntries = 65536;

struct BundleHeader {
    char magic[8];
    std::uint32_t count;
    std::uint32_t reserved; // 0
};
static_assert(sizeof(BundleHeader) == 16, "bundle header layout");

struct BundleEntry {
    std::uint32_t type; // number, or kNameFlag | offset of the type name
    std::uint32_t name; // number, or kNameFlag | offset of the resource name
    std::uint16_t language;
    std::uint16_t reserved; // 0
    std::uint32_t offset;   // of the data, from the start of the file
    std::uint32_t size;     // of the data
};
static_assert(sizeof(BundleEntry) == 20, "bundle entry layout");

} // namespace telvio::resources
