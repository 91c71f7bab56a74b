// The exception family. Each component throws its own class by value after writing the error trace that says
// why; the class says which component failed. Only the three wrappers of COM calls carry data: the failing
// result code.
#pragma once

#include <windows.h>

class CBaseException {
public:
    virtual ~CBaseException() = default;
};

// The system's own application classes.
class CKestoException : public CBaseException {};

// Framework.
class CRegistryPersistenceException : public CKestoException {};
class CResourceManagerException : public CKestoException {};
class CDispatcherException : public CKestoException {};
class CReceiverException : public CKestoException {};
class CTilerException : public CKestoException {};
class CMMenuException : public CKestoException {};
class CProgressBarException : public CKestoException {};
class CQuorvelCtrlExException : public CKestoException {};
class CSwCodecException : public CKestoException {};
class CIncrementalFileNamingException : public CKestoException {};

// Controller.
class CInsufficientHdwException : public CKestoException {};
class CUnsuportedPixelDepthException : public CKestoException {};

// Devices and windows.
class CVideoPlaybackDeviceException : public CKestoException {};
class CVideoWndException : public CKestoException {};
class CTVPreviewException : public CKestoException {};

// Recording, pictures, programs and playlists.
class CRecordSettingsException : public CKestoException {};
class CSnapshotSettingsException : public CKestoException {};
class CTimerSettingsException : public CKestoException {};
class CImageException : public CKestoException {};
class CImageBMPException : public CKestoException {};
class CImageImplException : public CKestoException {};
class CImageJPGException : public CKestoException {};
class CImageJPGXException : public CKestoException {};
class CImageSettingsException : public CKestoException {};
class CPlayListException : public CKestoException {};

// Channels and captions.
class CChannelListException : public CKestoException {};
class CCCSettingsException : public CKestoException {};
class CKeywordException : public CKestoException {};

// Wrappers of COM and DirectShow calls: they carry the failing result code.
class CCaptureDeviceException : public CBaseException {
public:
    CCaptureDeviceException() = default;
    explicit CCaptureDeviceException(HRESULT hr) : m_hr(hr) {}
    HRESULT GetHResult() const { return m_hr; }

private:
    HRESULT m_hr = E_FAIL;
};

class CCreateFiltergraphException : public CBaseException {
public:
    CCreateFiltergraphException() = default;
    explicit CCreateFiltergraphException(HRESULT hr) : m_hr(hr) {}
    HRESULT GetHResult() const { return m_hr; }

private:
    HRESULT m_hr = E_FAIL;
};

class CDirectShowManagerException : public CBaseException {
public:
    CDirectShowManagerException() = default;
    explicit CDirectShowManagerException(HRESULT hr) : m_hr(hr) {}
    HRESULT GetHResult() const { return m_hr; }

private:
    HRESULT m_hr = E_FAIL;
};

// Wrappers of COM and Win32 objects.
class CComInterfacePointerException : public CBaseException {};
class CComIntitializerException : public CBaseException {};
class COverlayWndException : public CBaseException {};
class CWin32AutoLockException : public CBaseException {};
class CWin32CriticalSectionException : public CBaseException {};

class CWin32HandleSyncObjectException : public CBaseException {};
class CWin32MutexException : public CWin32HandleSyncObjectException {};
class CWin32SemaphoreException : public CWin32HandleSyncObjectException {};
class CWin32EventException : public CWin32HandleSyncObjectException {};
class CWin32BaseThreadException : public CWin32HandleSyncObjectException {};
class CWin32ThreadException : public CWin32BaseThreadException {};
class CMFCThreadException : public CWin32BaseThreadException {};
class CCLibThreadException : public CWin32BaseThreadException {};
