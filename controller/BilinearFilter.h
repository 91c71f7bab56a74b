// CBilinearFilter: the triangle filter, width - |x| inside its width and nothing outside.
#pragma once

#include "GenericFilter.h"

#include <cmath>

class CBilinearFilter : public CGenericFilter {
public:
    explicit CBilinearFilter(double width = 1.0) : CGenericFilter(width) {}

    double Filter(double x) override {
        x = std::fabs(x);
        return x < m_dWidth ? m_dWidth - x : 0.0;
    }
};
