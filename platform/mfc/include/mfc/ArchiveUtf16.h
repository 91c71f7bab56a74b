// Writing a CString to an archive as UTF-16 text: BYTE 0xFF, WORD 0xFFFE, the length in code units (the three
// forms of an 8-bit string's length) and the UTF-16LE units. Reading such a string is what operator>> does.
#pragma once

#include "mfc/CArchive.h"

void AfxWriteStringUtf16(CArchive& ar, const CString& string);
