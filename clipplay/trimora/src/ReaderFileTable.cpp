/*
 * Keeps reader files in an unbalanced binary search tree keyed by name, with ASCII letters
 * compared without case. The tree links are plain pointers; m_nodes owns the nodes and, through
 * them, the files, so a pointer returned by Find or Insert is good until Clear.
 */
#include "trimora/ReaderFileTable.h"

#include "win32/handles.h"

CReaderFile::~CReaderFile() {
    if (handle && handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
}

namespace {

unsigned char Lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

} // namespace

int CReaderFileTable::Compare(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int d = Lower(static_cast<unsigned char>(a[i])) - Lower(static_cast<unsigned char>(b[i]));
        if (d)
            return d;
    }
    // When one name is a prefix of the other, the shorter sorts first.
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

CReaderFile* CReaderFileTable::Find(const std::string& name) const {
    for (Node* node = m_root; node;) {
        const int c = Compare(name, node->name);
        if (c == 0)
            return node->file.get();
        node = c < 0 ? node->lower : node->upper;
    }
    return nullptr;
}

CReaderFile* CReaderFileTable::Insert(const std::string& name, std::unique_ptr<CReaderFile> file) {
    CAutoLock lock(&m_lock);
    auto node = std::make_unique<Node>();
    node->name = name;
    node->file = std::move(file);
    // Walks to the null link where the node belongs. An equal name goes to the upper side, so Find
    // keeps returning the earlier entry.
    Node** link = &m_root;
    while (*link)
        link = Compare(name, (*link)->name) < 0 ? &(*link)->lower : &(*link)->upper;
    *link = node.get();
    m_nodes.push_back(std::move(node));
    return m_nodes.back()->file.get();
}

void CReaderFileTable::Clear() {
    CAutoLock lock(&m_lock);
    m_root = nullptr;
    m_nodes.clear();
}
