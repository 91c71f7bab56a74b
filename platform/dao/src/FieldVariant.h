// A result column as the record sets give a field: by the declared type (upper case) of the table column.
#pragma once

#include "mfc/COleVariant.h"

#include <string>

struct sqlite3_stmt;

namespace telvio::dao {
COleVariant FieldVariant(sqlite3_stmt* stmt, int column, const std::string& declaredType);
}
