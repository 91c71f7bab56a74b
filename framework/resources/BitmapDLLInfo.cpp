/*
 * Keeps both names exactly as the caller passes them, without checking either.
 */
#include "resources/BitmapDLLInfo.h"

CBitmapDLLInfo::CBitmapDLLInfo(const CString& fileName, const CString& displayName)
    : m_fileName(fileName), m_displayName(displayName) {}
