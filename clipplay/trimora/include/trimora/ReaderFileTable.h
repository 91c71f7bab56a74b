// CReaderFileTable: the files a segment reader has opened, one per name (letter case aside).
#pragma once

#include "dshow/wxutil.h"
#include "win32/types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One open RIFF file: its handle, the AVI main header, where the movi data (or the WAVE data) and the index lie.
struct CReaderFile {
    ~CReaderFile();
    HANDLE handle = nullptr;
    BYTE mainHeader[56] = {};
    std::uint64_t fileSize = 0;
    std::uint64_t riffEnd = 0;
    std::uint64_t dataStart = 0; // first byte after the movi list's type, or of the WAVE data
    std::uint64_t dataEnd = 0;   // end of the movi list, or of the WAVE data
    std::uint64_t indexStart = 0;
    std::uint64_t indexSize = 0;
    std::uint64_t hdrlStart = 0, hdrlEnd = 0;
    bool wave = false;
};

class CReaderFileTable {
public:
    CReaderFileTable() = default;
    CReaderFileTable(const CReaderFileTable&) = delete;
    CReaderFileTable& operator=(const CReaderFileTable&) = delete;

    CReaderFile* Find(const std::string& name) const;
    // Takes the file over; returns it.
    CReaderFile* Insert(const std::string& name, std::unique_ptr<CReaderFile> file);
    void Clear();

private:
    struct Node {
        std::string name;
        std::unique_ptr<CReaderFile> file;
        Node* lower = nullptr;
        Node* upper = nullptr;
    };
    static int Compare(const std::string& a, const std::string& b);

    CCritSec m_lock;
    Node* m_root = nullptr;
    std::vector<std::unique_ptr<Node>> m_nodes; // insertion order
};
