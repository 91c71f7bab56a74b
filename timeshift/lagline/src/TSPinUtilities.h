// Pin and graph helpers of the time-shift builder: pins listed as the builder examines them, a branch of a graph
// removed, names between the builder's ANSI strings and the graph's wide ones.
#pragma once

#include "dshow/strmif.h"

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace timeshift {

template <class T> void SafeRelease(T*& p) {
    if (p) {
        p->Release();
        p = nullptr;
    }
}

std::u16string Wide(const char* s);
std::string Narrow(const WCHAR* s, std::size_t max);
// The first n characters compared without regard to case.
bool SameName(const char* a, const char* b, std::size_t n);
DWORD Fourcc(const char* s);
// Every pin of a filter, as the builder examines them: fetched up to 64 at once, last fetched first.
std::vector<IPin*> PinsOf(IBaseFilter* filter);
// The same pins in enumeration order.
std::vector<IPin*> PinsInOrder(IBaseFilter* filter);
void ReleaseAll(std::vector<IPin*>& pins);
// Removes a filter and every filter downstream of its output pins from the graph.
void RemoveBranch(IGraphBuilder* graph, IBaseFilter* filter, int depth = 0);

} // namespace timeshift
