// The channel to the display driver's private escapes; one object per operation.
#pragma once

#include "windows.h"

#include <cstdint>
#include <vector>

inline constexpr int kDeviceRecordSize = 116;
inline constexpr DWORD kEscapeFailure = 0x80004005u;

class CVTEscape {
public:
    CVTEscape();
    ~CVTEscape();
    CVTEscape(const CVTEscape&) = delete;
    CVTEscape& operator=(const CVTEscape&) = delete;

    bool OldDriver() const { return OldDriver_; }
    void Select(int device) { Selected = device; }

    bool EscapeSupported();
    int DeviceCount();                           // -1 on failure
    int FirstCaptureDevice();                    // -1 when none
    bool DeviceRecord(int device, BYTE* record); // 116 bytes
    bool ModeRecord(DWORD* words);               // 9 words
    bool FeatureWords(DWORD* w0, DWORD* w1);
    bool BoardInformation(DWORD* word);
    bool DeviceWord(DWORD* word);
    bool Revision(DWORD* word);
    bool ColorKeySupported(DWORD* word);
    bool ClockRecord(DWORD* words); // 9 words
    bool SetClockOption(DWORD value);
    bool EncoderProperty(DWORD index, DWORD* value);
    bool SetEncoderProperty(DWORD property, DWORD value);
    bool EnableEncoder(bool enable);
    bool EncoderOutputWord(DWORD* value);
    bool SetEncoderOutputWord(DWORD value);
    bool SecondOutputPresent(DWORD* value);
    bool MultiHeadRecord(DWORD* words); // 9 words: +0 second head active, words 5-8 its desktop rectangle
    // The second output (the desktop to the TV through it).
    bool SecondStateRecord(DWORD* words);               // 6 words: +0 nonzero when in use
    bool SecondPresence(DWORD* present, DWORD* active); // present, active
    bool SecondBlocked(DWORD* word);                    // nonzero blocks the desktop switch
    bool SecondOutputState(DWORD* word);                // 3: a mode that must be switched back first
    bool AllocateSecondOutput(DWORD* handle);
    bool FreeSecondOutput(DWORD handle);
    bool ConfigureSecondOutput(const std::vector<DWORD>& words, DWORD* answer); // 8 words in, 2 out
    bool SecondOutputWindow(const std::vector<DWORD>& words, DWORD* answer);    // 10 words in, 1 out
    bool SwitchSecondOutputMode(DWORD a, DWORD b);
    bool SecondDisplayLineOffset(DWORD* offset); // word 17 of the device information
    // The display device that carries capture board `board` (the board-th with capture hardware), -1 when
    // none, and a device's name ("\\.\DISPLAYn"; empty for the desktop window's context).
    int DeviceOfBoard(int board);
    const char* DeviceName(int device) const;

private:
    HDC SelectedDC() const;
    bool Query(HDC dc, DWORD function, const DWORD* parameter, void* out, int outSize);
    bool Control(HDC dc, DWORD sub, const std::vector<DWORD>& parameters, void* out, int outSize);

    HDC PrimaryDC = nullptr;
    HDC DeviceDCs[10] = {};
    int DeviceCount_ = 0;
    int Selected = 0;
    bool OldDriver_ = false;
    HWND desktop_ = nullptr;
    bool created_[10] = {};
    char names_[10][32] = {};
};
