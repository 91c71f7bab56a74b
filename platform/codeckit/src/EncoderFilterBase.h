// What the kit's two encoder filters (the encoder filter and the MPEG-2 capture filter) share: the video and
// audio input pins into the encoder core, the sink file's name, and the IEncoderControl members that work alike
// in both (status, parameters, stream handlers, output callback, readying and ending a run). A filter adds its
// input formats, what it does with each sample, its own run and where the multiplexed stream goes.
#pragma once

#include "codeckit/EncoderCore.h"
#include "codeckit/codeckit.h"
#include "dshow/amfilter.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class CEncoderFilterBase;

class CEncoderInputPin : public CBaseInputPin {
public:
    // `offered`: the subtype the pin proposes to intelligent connection (none: it proposes nothing).
    CEncoderInputPin(CEncoderFilterBase* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, bool video,
                     const GUID* offered);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    HRESULT Active() override;
    bool Ended() const { return m_ended || !IsConnected(); }

private:
    CEncoderFilterBase* m_owner;
    bool m_video;
    const GUID* m_offered;
    std::atomic<bool> m_ended{false};
};

class CEncoderFilterBase : public CBaseFilter, public IEncoderControl, public IFileSinkFilter {
public:
    CEncoderFilterBase(LPCTSTR name, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT* phr, const GUID* offeredVideo,
                       const GUID* offeredAudio);
    ~CEncoderFilterBase() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // A stop ends the run and closes its file.
    STDMETHODIMP Stop() override;

    // IFileSinkFilter
    STDMETHODIMP SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

    // IEncoderControl: the members both filters answer alike.
    STDMETHODIMP GetStatus(ENCODER_STATUS* status) override;
    STDMETHODIMP SetParameters(const ENCODER_PARAMS* params) override;
    STDMETHODIMP GetParameters(ENCODER_PARAMS* params) override;
    STDMETHODIMP SetAudioStreamHandler(ENCODER_OUTPUT_CALLBACK handler, void* context) override;
    STDMETHODIMP SetVideoStreamHandler(ENCODER_OUTPUT_CALLBACK handler, void* context) override;
    STDMETHODIMP StartEncoding() override;
    STDMETHODIMP StopEncoding() override;
    STDMETHODIMP SetOutputCallback(ENCODER_OUTPUT_CALLBACK callback, void* context) override;

    // From the pins (streaming threads).
    virtual HRESULT CheckInputType(bool video, const CMediaType* pmt) = 0;
    virtual HRESULT ReceiveVideo(IMediaSample* sample) = 0;
    virtual HRESULT ReceiveAudio(IMediaSample* sample) = 0;
    // Once both inputs have ended (or are not connected): ends the run, then the outputs, and reports the
    // completion.
    void InputEnded();

protected:
    // Parameters a filter refuses beyond the checks both make.
    virtual bool AcceptsParameters(const ENCODER_PARAMS&) { return true; }
    // Ends the run: the core stops, the file closes.
    virtual void EndRun();
    // The end of the stream to what follows the filter, after the run ended.
    virtual void EndOutputs() {}
    // The multiplexed stream, `bits` long (under the output lock, on the core's feeding thread).
    virtual int Multiplexed(const BYTE* data, std::int32_t bits) = 0;
    // An elementary piece of the core's first (0, audio) or second (1, video) output: to its stream handler.
    virtual int Elementary(int output, const BYTE* data, std::int32_t bytes);

    // The picture header of a video type in a VIDEOINFOHEADER, or null.
    static const BITMAPINFOHEADER* VideoHeader(const CMediaType* pmt);
    // An even picture size from 16 x 16 up to the bounds.
    static bool EvenSize(const BITMAPINFOHEADER& b, int maxWidth, int maxHeight);
    // 16-bit PCM, one or two channels, from 8 kHz up to `maxRate`.
    static HRESULT CheckPcm(const CMediaType* pmt, DWORD maxRate);

    bool InputsEnded() const { return m_videoPin.Ended() && m_audioPin.Ended(); }
    // The formats of the connected inputs, as the core takes them (the video pin must be connected).
    void InputFormats(telvio::codeckit::VideoInput* video, telvio::codeckit::AudioInput* audio);
    // The audio sample's whole blocks to the core.
    void PutAudio(IMediaSample* sample);
    // The video sample to the core with its start time when it has one; false when the core refused it.
    bool PutVideo(IMediaSample* sample);
    // Creates the sink file under the name set (CREATE_ALWAYS); INVALID_HANDLE_VALUE, with the error event
    // sent, when it cannot.
    HANDLE CreateSinkFile();
    bool HasOutputCallback();
    void CloseFile();

    CCritSec m_filterLock;
    CEncoderInputPin m_videoPin;
    CEncoderInputPin m_audioPin;
    telvio::codeckit::CEncoderCore m_core;
    // The run's state: parameters, file name, readied flag. Never held around a core call that writes.
    std::recursive_mutex m_runLock;
    // The output routes and the file; taken inside the core's lock by its handlers, never around a core call.
    std::recursive_mutex m_outLock;
    ENCODER_PARAMS m_params;
    std::u16string m_fileName;
    bool m_armed = false; // StartEncoding readied a run
    HANDLE m_file = INVALID_HANDLE_VALUE;
    ENCODER_OUTPUT_CALLBACK m_callback = nullptr;
    void* m_callbackContext = nullptr;
    ENCODER_OUTPUT_CALLBACK m_audioHandler = nullptr;
    void* m_audioContext = nullptr;
    ENCODER_OUTPUT_CALLBACK m_videoHandler = nullptr;
    void* m_videoContext = nullptr;

private:
    static int OnMux(const std::uint8_t* data, std::int32_t bits, void* context);
    static int OnAudioStream(const std::uint8_t* data, std::int32_t bytes, void* context);
    static int OnVideoStream(const std::uint8_t* data, std::int32_t bytes, void* context);
};
