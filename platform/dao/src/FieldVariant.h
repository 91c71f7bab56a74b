// A result column as the record sets give a field: by the declared type (upper case) of the table column.
#pragma once

#include "mfc/COleVariant.h"

#include <windows.h>

#include <string>

struct sqlite3_stmt;

namespace telvio::dao {
enum class FieldKind { date, flag, other };
FieldKind KindOf(const std::string& declaredType);
COleVariant FieldVariant(sqlite3_stmt* stmt, int column, const std::string& declaredType);
COleVariant FieldVariant(sqlite3_stmt* stmt, int column, FieldKind kind);
// "YYYY-MM-DD", "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS" (a 'T' may stand for the blank) of a date the
// calendar has; false otherwise.
bool ParseDate(const unsigned char* text, int bytes, SYSTEMTIME& parts);
} // namespace telvio::dao
