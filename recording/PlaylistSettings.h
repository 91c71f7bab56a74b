// The stored playlist settings under "Software\Vorkel\Telvio\Tape": loop, repeat and shuffle, the playlist
// opened at start-up and the folders the panel's file dialogs open in.
#pragma once

#include "messaging/Dispatcher.h"
#include "registry/RegistryPersistence.h"

#include "mfc/CString.h"

class CPlaylistSettings : public CDispatcher {
public:
    explicit CPlaylistSettings(const CString& defaultFolder);
    ~CPlaylistSettings() override;

    int GetLoopPlayList() const { return m_nLoop; }
    int GetShufflePlayList() const { return m_nShuffle; }
    int GetRepeatFile() const { return m_nRepeat; }
    CString GetFilename() const { return m_strFileName; }
    CString GetAddPathName() const { return m_strAddPath; }
    CString GetLoadPathName() const { return m_strLoadPath; }
    CString GetSaveAsPathName() const { return m_strSaveAsPath; }

    void SetLoopPlayList(int loop) { m_nLoop = loop; }
    void SetRepeatFile(int repeat) { m_nRepeat = repeat; }
    void SetShufflePlayList(int shuffle) { m_nShuffle = shuffle; }
    // An empty name stores the name of an unnamed playlist.
    void SetFilename(const CString& name);
    void SetAddPathName(const CString& path) { m_strAddPath = path; }
    void SetLoadPathName(const CString& path) { m_strLoadPath = path; }
    void SetSaveAsPathName(const CString& path) { m_strSaveAsPath = path; }

    static CString UntitledName();

private:
    CRegistryPersistence<int> m_nLoop;
    CRegistryPersistence<int> m_nRepeat;
    CRegistryPersistence<int> m_nShuffle;
    CRegistryPersistence<CString> m_strFileName;
    CRegistryPersistence<CString> m_strAddPath;
    CRegistryPersistence<CString> m_strLoadPath;
    CRegistryPersistence<CString> m_strSaveAsPath;
};
