// Fills the numbers into a format text of the string library. The text is data from a resource module, so only
// number conversions (d, i, u, x, f, g with flags, width and precision) take the values, in order; any other
// conversion, one past the values given, or one with a width or precision of more than two digits, is copied
// as it stands.
#pragma once

#include "mfc/CString.h"

#include <cctype>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <variant>

namespace channels {

using FormatValue = std::variant<long long, double>;

inline CString FormatLibraryText(const CString& format, std::initializer_list<FormatValue> values) {
    const std::string text = static_cast<LPCSTR>(format);
    const FormatValue* next = values.begin();
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // Flags, a width and a precision of at most two digits each, then the conversion.
        size_t end = i + 1;
        while (end < text.size() && std::string("-+ #0").find(text[end]) != std::string::npos && end - i < 6)
            ++end;
        auto digits = [&](size_t& at) {
            size_t n = 0;
            while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
                ++at;
                ++n;
            }
            return n;
        };
        bool bounded = digits(end) <= 2;
        if (end < text.size() && text[end] == '.') {
            ++end;
            bounded = digits(end) <= 2 && bounded;
        }
        const char conversion = end < text.size() ? text[end] : '\0';
        const bool integer = conversion == 'd' || conversion == 'i' || conversion == 'u' || conversion == 'x';
        const bool real = conversion == 'f' || conversion == 'g';
        if ((!integer && !real) || next == values.end() || !bounded) {
            out += text[i];
            continue;
        }
        const std::string conversionText = text.substr(i, end - i) + (integer ? "ll" : "") + conversion;
        char buffer[64];
        const double asReal = std::holds_alternative<double>(*next) ? std::get<double>(*next)
                                                                    : static_cast<double>(std::get<long long>(*next));
        const long long asInteger = std::holds_alternative<long long>(*next)
                                        ? std::get<long long>(*next)
                                        : static_cast<long long>(std::get<double>(*next));
        ++next;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        if (integer)
            std::snprintf(buffer, sizeof buffer, conversionText.c_str(), asInteger);
        else
            std::snprintf(buffer, sizeof buffer, conversionText.c_str(), asReal);
#pragma GCC diagnostic pop
        out += buffer;
        i = end;
    }
    return CString(out.c_str());
}

} // namespace channels
