/*
 * Keeps a list of media file paths, read from and written to a text file, and a position that
 * steps through them. Two sequences back it: the stored order, which is loaded and saved, and a
 * shuffled copy. Order() picks the one being played, and m_nCurrent is an index into that one.
 * Shuffle rebuilds the copy from the stored order and finds the current file again by its path,
 * since its index differs between the two. Loading and adding both pass each path through
 * IsValidFile.
 */
#include "PlayList.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "resources/ResourceManager.h"

#include "mfc/CFileException.h"
#include "mfc/CStdioFile.h"

#include <windows.h>

#include <cstring>
#include <utility>

namespace {

constexpr UINT kUntitledString = 1607;

} // namespace

CPlayList::CPlayList(int typeFlags, const CString& fileName)
    : m_strFileName(fileName), m_nTypeFlags(typeFlags), m_random(std::random_device{}()) {
    TRACE_CALL("CPlayList::CPlayList\n");
    // Load throws on an empty name, so an unnamed list skips it and starts empty with no current
    // file.
    if (!m_strFileName.IsEmpty())
        Load();
}

CPlayList::~CPlayList() = default;

// Compares exactly, letter case included. A path listed twice yields its first position, so a
// lookup of the current file by path lands on the first copy.
int CPlayList::Find(const CFileSequence& files, const CString& path) {
    for (size_t i = 0; i < files.size(); ++i)
        if (files[i] == path)
            return static_cast<int>(i);
    return -1;
}

bool CPlayList::IsValidFile(const CString& path) const {
    // A pattern names no one file, and no name holds a zero byte.
    if (path.Find('*') >= 0 || path.Find('?') >= 0 || std::strlen(path) != static_cast<size_t>(path.GetLength()))
        return false;
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    // The search only proves that the path exists; closing it before the directory test keeps the
    // early returns below from leaking the handle.
    FindClose(search);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return false;
    // The last dot counts: "a.b.mpg" gives "mpg". A dot in a folder name alone, as in
    // "C:\x.y\clip", gives "y\clip", which matches no type below.
    const int dot = path.ReverseFind('.');
    if (dot < 0)
        return false;
    const CString extension = path.Mid(dot + 1);
    // The type flags combine as bits: 3 takes movies and still images, 1 refuses a "bmp". Letter
    // case does not matter.
    if ((m_nTypeFlags & kMovies) && (extension.CompareNoCase("MPG") == 0 || extension.CompareNoCase("AVI") == 0))
        return true;
    if ((m_nTypeFlags & kStillImages) && (extension.CompareNoCase("BMP") == 0 || extension.CompareNoCase("JPG") == 0))
        return true;
    return false;
}

void CPlayList::Load() {
    TRACE_CALL("CPlayList::Load\n");
    if (m_strFileName.IsEmpty()) {
        TRACE_ERROR("CPlayList::CPlayList -> Trying to load with an empty filename\n");
        throw CPlayListException();
    }
    m_files.clear();
    // The order of the old list means nothing for the new one: the stored order plays until Shuffle runs.
    m_shuffled.clear();
    m_bPlayShuffled = false;
    CStdioFile file;
    CFileException error;
    if (!file.Open(m_strFileName, CFile::modeRead | CFile::shareExclusive | CFile::typeText, &error)) {
        // A missing file or folder turns this into an unnamed list. After another failure, such as
        // a sharing violation, the list is empty too but keeps its file name; neither case throws.
        if (error.m_cause == CFileException::fileNotFound || error.m_lOsError == ERROR_PATH_NOT_FOUND)
            NewPlaylist();
    } else {
        // Lines that fail IsValidFile, for instance because the file has gone, are dropped
        // silently. When a read fails midway, the paths read before it stay in the list.
        try {
            CString line;
            while (file.ReadString(line))
                if (IsValidFile(line))
                    m_files.push_back(line);
        } catch (CFileException* e) {
            e->Delete();
            TRACE_ERROR("CPlayList::Load -> Persistent playlist file is corrupted\n");
        }
        // Abort closes without throwing, so a file that could not be read raises no second
        // exception here.
        file.Abort();
    }
    m_nCurrent = m_files.empty() ? -1 : 0;
    m_bModified = 0;
}

// Writes the stored order even while the shuffled one plays. Entries that no longer pass
// IsValidFile are left out of the file but stay in memory.
void CPlayList::Save() {
    TRACE_CALL("CPlayList::Save\n");
    try {
        CStdioFile file(m_strFileName, CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive | CFile::typeText);
        for (const CString& path : m_files)
            if (IsValidFile(path))
                file.WriteString(path + "\n");
        // Closing inside the try lets a failed flush reach the catch below, before the list is
        // marked as unchanged.
        file.Close();
    } catch (CFileException* e) {
        e->Delete();
        TRACE_ERROR("CPlayList::Save -> Unable to write the playlist file\n");
        throw CPlayListException();
    }
    m_bModified = 0;
}

// The file name goes too, so Load throws until SetFileName supplies one. The shuffle request in
// m_bShuffle survives.
void CPlayList::NewPlaylist() {
    m_strFileName.Empty();
    m_files.clear();
    m_shuffled.clear();
    m_bPlayShuffled = false;
    m_nCurrent = -1;
    m_bModified = 0;
}

// Returns false and changes nothing for a path IsValidFile refuses; duplicates are accepted. With
// shuffle on, the new file goes to the end of the shuffled copy, not to a random place. The first
// file added becomes the current one.
bool CPlayList::AddFile(const CString& path, bool byUser) {
    TRACE_CALL("CPlayList::AddFile\n");
    if (!IsValidFile(path))
        return false;
    const bool hadCurrent = m_nCurrent >= 0 && !Order().empty();
    const CString current = hadCurrent ? Order()[static_cast<size_t>(m_nCurrent)] : CString();
    m_files.push_back(path);
    if (m_bShuffle)
        m_shuffled.push_back(path);
    if (Order().size() == 1)
        m_nCurrent = 0;
    else if (hadCurrent)
        m_nCurrent = Find(Order(), current);
    if (byUser)
        m_bModified = 1;
    return true;
}

void CPlayList::RemoveFile(unsigned int index) {
    TRACE_CALL("CPlayList::RemoveFile\n");
    CFileSequence& order = Order();
    if (index >= order.size()) {
        TRACE_ERROR("CPlayList::RemoveFile -> No file at this index\n");
        throw CPlayListException();
    }
    // Copies, not references: the erase below shifts the elements and would leave a reference
    // naming another file.
    const CString removed = order[index];
    const CString current = m_nCurrent >= 0 ? order[static_cast<size_t>(m_nCurrent)] : CString();
    const bool wasCurrent = m_nCurrent >= 0 && removed == current;
    const bool wasLast = index + 1 == order.size();
    order.erase(order.begin() + index);
    const int count = static_cast<int>(order.size());
    if (count == 0) {
        m_nCurrent = -1;
    } else if (!wasCurrent) {
        if (m_nCurrent >= count)
            m_nCurrent = count - 1;
    } else if (wasLast) {
        // With the current file removed from the end, the one before it takes over: removing index
        // 2 of three files leaves a count of 2 and makes 1 current.
        m_nCurrent = count - 1;
    } else {
        // After the erase, index names the file that followed the removed one.
        m_nCurrent = Find(order, order[index]);
    }
    if (m_bPlayShuffled) {
        // The path must leave the stored order as well, or Save would still write it and the next
        // Shuffle would bring it back. Its position differs there, hence the search.
        const int main = Find(m_files, removed);
        if (main < 0)
            TRACE_ERROR("CPlayList::MoveFile -> Can't find file to remove\n");
        else
            m_files.erase(m_files.begin() + main);
    }
    m_bModified = 1;
}

void CPlayList::MoveFile(const CString& path, int newIndex) {
    TRACE_CALL("CPlayList::MoveFile\n");
    CFileSequence& order = Order();
    const int from = Find(order, path);
    if (from < 0) {
        TRACE_ERROR("CPlayList::MoveFile -> Can't find file to remove\n");
        throw CPlayListException();
    }
    // The new index counts in the list without the moved file: moving A to 2 in A, B, C leaves B,
    // C and inserts at the end, giving B, C, A. Values outside the list are clamped to its ends.
    order.erase(order.begin() + from);
    const int to =
        newIndex < 0 ? 0 : (newIndex > static_cast<int>(order.size()) ? static_cast<int>(order.size()) : newIndex);
    order.insert(order.begin() + to, path);
    m_bModified = 1;
}

// Starts afresh from the stored order at each call. With fewer than two files the stored order
// keeps playing, though GetShuffle still reports the request.
void CPlayList::Shuffle(int on) {
    TRACE_CALL("CPlayList::Shuffle\n");
    const bool hadCurrent = m_nCurrent >= 0 && m_nCurrent < static_cast<int>(Order().size());
    const CString current = hadCurrent ? Order()[static_cast<size_t>(m_nCurrent)] : CString();
    m_bShuffle = on ? 1 : 0;
    m_shuffled.clear();
    if (on && m_files.size() > 1) {
        m_shuffled = m_files;
        const int draw = Draw();
        // Maps the draw to 0 to 10 passes, with 0 raised to 1: a draw of 16384 gives 163840 /
        // 32767 = 5.
        int passes = 10 * draw / 32767;
        if (passes < 1)
            passes = 1;
        const size_t n = m_shuffled.size();
        // Each file from the second on swaps with one before it; starting at 1 also keeps the
        // modulo from dividing by zero.
        for (int pass = 0; pass < passes; ++pass)
            for (size_t i = 1; i < n; ++i)
                std::swap(m_shuffled[i], m_shuffled[static_cast<size_t>(Draw()) % i]);
        m_bPlayShuffled = true;
    } else {
        m_bPlayShuffled = false;
    }
    // The current file stays current at its new index; without one, the first file of the new
    // order is taken.
    if (Order().empty())
        m_nCurrent = -1;
    else if (hadCurrent)
        m_nCurrent = Find(Order(), current);
    if (m_nCurrent < 0 && !Order().empty())
        m_nCurrent = 0;
}

CString CPlayList::GetCurrentFile() const {
    if (Order().empty() || m_nCurrent < 0) {
        TRACE_ERROR("CPlayList::GetCurrentFile -> The playlist is empty\n");
        throw CPlayListException();
    }
    return Order()[static_cast<size_t>(m_nCurrent)];
}

// A path outside the play order is ignored and the position stays.
void CPlayList::SetCurrentFile(const CString& path) {
    const int found = Find(Order(), path);
    if (found >= 0)
        m_nCurrent = found;
}

void CPlayList::GotoBeginning() {
    m_nCurrent = Order().empty() ? -1 : 0;
}

// False means the position has not moved. With loop set, a list of one file returns true and stays
// on that file.
bool CPlayList::GotoNextFile(int loop) {
    const int count = static_cast<int>(Order().size());
    if (count == 0 || m_nCurrent < 0)
        return false;
    if (m_nCurrent + 1 < count) {
        ++m_nCurrent;
        return true;
    }
    if (loop) {
        m_nCurrent = 0;
        return true;
    }
    return false;
}

bool CPlayList::GotoPreviousFile(int loop) {
    const int count = static_cast<int>(Order().size());
    if (count == 0 || m_nCurrent < 0)
        return false;
    if (m_nCurrent == 0) {
        if (!loop)
            return false;
        // Wraps to the end: from index 0 of four files to 3.
        m_nCurrent = count - 1;
        return true;
    }
    --m_nCurrent;
    return true;
}

CString CPlayList::GetItem(unsigned int index) const {
    if (index >= Order().size()) {
        TRACE_ERROR("CPlayList::GetItem -> No file at this index\n");
        throw CPlayListException();
    }
    return Order()[index];
}

int CPlayList::GetFileIndex(const CString& path) const {
    return Find(Order(), path);
}

CString CPlayList::GetMessageboxFilename() const {
    if (m_strFileName.IsEmpty()) {
        CResourceManager strings(1);
        CString untitled;
        untitled.LoadString(kUntitledString);
        return untitled;
    }
    // Without a backslash ReverseFind gives -1, so Mid starts at 0 and returns the whole name.
    return m_strFileName.Mid(m_strFileName.ReverseFind('\\') + 1);
}
