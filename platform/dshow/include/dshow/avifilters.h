// The AVI-side system filters: AVI Mux, File Writer, File Source (Async), AVI Splitter, AVI Decompressor,
// Colour Space Converter and Audio Decompressor; their creation functions and setup records for the system filter
// module.
#pragma once

#include "dshow/combase.h"
#include "dshow/strmif.h"

// {00855B90-CE1B-11D0-BD4F-00A0C911CE86}
TELVIO_DS_IID(IID_IFileSinkFilter2, 0x00855B90, 0xCE1B, 0x11D0, 0xBD, 0x4F, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86)

// AM_FILE_OVERWRITE: the writer truncates an existing file when it opens it.
enum AM_FILESINK_FLAGS { AM_FILE_OVERWRITE = 0x00000001 };

struct IFileSinkFilter2 : public IFileSinkFilter {
    STDMETHOD(SetMode)(DWORD dwFlags) PURE;
    STDMETHOD(GetMode)(DWORD* pdwFlags) PURE;

protected:
    ~IFileSinkFilter2() = default;
};

// The File Writer's input pin answers IStream: the mux writes its headers and indexes through it at any time,
// also after the writer has stopped (the file stays open until the writer is given another name or is
// destroyed). Samples that arrive through IMemInputPin carry their byte offset as start time.

CUnknown* CreateAviMux(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateFileWriter(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateFileSourceAsync(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateAviSplitter(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateAviDecompressor(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateColourSpaceConverter(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateAudioDecompressor(LPUNKNOWN pUnk, HRESULT* phr);

extern const AMOVIESETUP_FILTER g_AviMuxSetup;
extern const AMOVIESETUP_FILTER g_FileWriterSetup;
extern const AMOVIESETUP_FILTER g_FileSourceSetup;
extern const AMOVIESETUP_FILTER g_AviSplitterSetup;
extern const AMOVIESETUP_FILTER g_AviDecompressorSetup;
extern const AMOVIESETUP_FILTER g_ColourSpaceConverterSetup;
extern const AMOVIESETUP_FILTER g_AudioDecompressorSetup;

namespace telvio::dshow {
// The keys by which RenderFile picks the File Source (Async) for a file: "Media Type\Extensions\.avi" and
// the check bytes of "Media Type\{MEDIATYPE_Stream}\{MEDIASUBTYPE_Avi}" (and WAVE).
HRESULT RegisterFileSourceTypes(BOOL bRegister);
} // namespace telvio::dshow
