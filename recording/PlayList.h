// The files the program plays one after another, stored as a ".vpf" text file of one path a line, with a
// shuffled play order kept beside the stored order.
#pragma once

#include "mfc/CString.h"

#include <cstdint>
#include <random>
#include <vector>

class CPlayList {
public:
    enum { kMovies = 1, kStillImages = 2 };

    CPlayList(int typeFlags, const CString& fileName);
    virtual ~CPlayList();
    CPlayList(const CPlayList&) = delete;
    CPlayList& operator=(const CPlayList&) = delete;

    // Throws CPlayListException without a file name.
    void Load();
    // Throws CPlayListException when the file cannot be written.
    void Save();
    void NewPlaylist();

    bool IsValidFile(const CString& path) const;
    // byUser: the list counts as changed (to be saved) only when the user added the file.
    bool AddFile(const CString& path, bool byUser = true);
    void RemoveFile(unsigned int index);
    // Throws CPlayListException for a path that is not in the play order.
    void MoveFile(const CString& path, int newIndex);
    void Shuffle(int on);
    // The generator the shuffle draws from; seeded from the system at construction.
    void SeedShuffle(std::uint32_t seed) { m_random.seed(seed); }

    // Throws CPlayListException when the play order is empty.
    CString GetCurrentFile() const;
    void SetCurrentFile(const CString& path);
    void GotoBeginning();
    bool GotoNextFile(int loop);
    bool GotoPreviousFile(int loop);

    // Throws CPlayListException for an index past the play order.
    CString GetItem(unsigned int index) const;
    // -1 when the path is not in the play order.
    int GetFileIndex(const CString& path) const;
    bool SearchFile(const CString& path) const { return GetFileIndex(path) >= 0; }
    int GetCount() const { return static_cast<int>(m_files.size()); }
    bool IsEmpty() const { return m_files.empty(); }

    void SetFileName(const CString& name) { m_strFileName = name; }
    const CString& GetFileName() const { return m_strFileName; }
    int GetModifiedFlag() const { return m_bModified; }
    int GetShuffle() const { return m_bShuffle; }
    CString GetMessageboxFilename() const;

private:
    using CFileSequence = std::vector<CString>;

    CFileSequence& Order() { return m_bPlayShuffled ? m_shuffled : m_files; }
    const CFileSequence& Order() const { return m_bPlayShuffled ? m_shuffled : m_files; }
    static int Find(const CFileSequence& files, const CString& path);
    // A draw of the C run time's range, 0 to 32767.
    int Draw() { return static_cast<int>(m_random() % 32768u); }

    int m_bModified = 0;
    CFileSequence m_files;
    CFileSequence m_shuffled;
    bool m_bPlayShuffled = false;
    CString m_strFileName;
    int m_nTypeFlags;
    int m_nCurrent = -1; // index in the play order; -1: none
    int m_bShuffle = 0;
    std::mt19937 m_random;
};
