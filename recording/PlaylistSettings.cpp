/*
 * Binds the playlist options and paths to registry values under one key, each with a default for a
 * value not yet stored. An unnamed playlist is held as the localized untitled text rather than as
 * an empty string; the constructor and SetFilename both see to that through UntitledName.
 */
#include "PlaylistSettings.h"

#include "resources/ResourceManager.h"

namespace {

constexpr const char* kKey = "Software\\Vorkel\\Telvio\\Tape";
constexpr const char* kDefaultFileName = "<DEFAULT_FILENAME>";
// The same string number as in PlayList.cpp, so both show an unnamed playlist alike; change them
// together.
constexpr UINT kUntitledString = 1607;

} // namespace

CPlaylistSettings::CPlaylistSettings(const CString& defaultFolder)
    : m_nLoop(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "Loop playlist", 1),
      m_nRepeat(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "Repeat file", 0),
      m_nShuffle(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "Shuffle playlist", 0),
      m_strFileName(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "FileName", CString(kDefaultFileName)),
      m_strAddPath(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "Add Path", defaultFolder),
      m_strLoadPath(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "Load Path", defaultFolder),
      m_strSaveAsPath(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "Save as Path", defaultFolder) {
    // The built-in default only marks that no name was stored; it is replaced here so that
    // GetFilename does not return it.
    if (static_cast<const CString&>(m_strFileName) == kDefaultFileName)
        m_strFileName = UntitledName();
}

CPlaylistSettings::~CPlaylistSettings() = default;

CString CPlaylistSettings::UntitledName() {
    CResourceManager strings(1);
    CString name;
    name.LoadString(kUntitledString);
    return name;
}

void CPlaylistSettings::SetFilename(const CString& name) {
    m_strFileName = name.IsEmpty() ? UntitledName() : name;
}
