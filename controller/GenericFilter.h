// CGenericFilter: the weighting function of a resampling filter and the width over which it reaches.
#pragma once

class CGenericFilter {
public:
    explicit CGenericFilter(double width) : m_dWidth(width) {}
    virtual ~CGenericFilter() = default;

    virtual double Filter(double x) = 0;
    double GetWidth() const { return m_dWidth; }

protected:
    double m_dWidth;
};
