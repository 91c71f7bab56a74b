/*
 * Keeps one channel's number, program, name and flags in memory; the getters return what the
 * constructor or the last setter stored.
 */
#include "Channel.h"

// The list key and the last number are ignored. Programs count from 1 at the first number: channel
// 7 with first number 2 is program 6.
CChannel::CChannel(const CString&, int number, int firstNumber, int)
    : m_nNumber(number), m_nProgram(number - firstNumber + 1) {
    m_strName.Format("Channel %d", number);
}

CChannel::~CChannel() = default;

short CChannel::GetChannelNumber() const {
    return static_cast<short>(m_nNumber);
}
short CChannel::GetProgram() const {
    return static_cast<short>(m_nProgram);
}
CString CChannel::GetName() const {
    return m_strName;
}
int CChannel::IsInMemory() const {
    return m_bInMemory;
}
int CChannel::IsFavorite() const {
    return m_bFavorite;
}
int CChannel::IsLocked() const {
    return m_bLocked;
}
void CChannel::SetProgram(int program) {
    m_nProgram = program;
}
void CChannel::SetName(const CString& name) {
    // Names longer than 21 characters are cut, shorter ones kept whole.
    m_strName = name.Left(21);
}
void CChannel::SetInMemory(int on) {
    m_bInMemory = on;
}
void CChannel::SetFavorite(int on) {
    m_bFavorite = on;
}
void CChannel::SetLocked(int on) {
    m_bLocked = on;
}
