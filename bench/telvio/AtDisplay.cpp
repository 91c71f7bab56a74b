/*
 * Runs one fresh process of the program per round in a single shared session, timing it from just
 * before the spawn until its station picture is seen, and drops every result if one round shows
 * none.
 */
#include "AtDisplay.h"

#include "XSession.h"

namespace telvio::bench {

std::vector<double> TelvioStartsAtDisplay(int rounds) {
    XSession session;
    if (!session.Start("bench_telvio"))
        return {};
    std::vector<double> starts;
    for (int round = 0; round < rounds; ++round) {
        const double start = Now();
        const pid_t pid = Spawn({session.Telvio()}, session.TelvioEnvironment(), session.Log());
        const double first = FirstBars(session.X(), start, 20);
        End(pid);
        if (first < 0) {
            std::fprintf(stderr, "bench_telvio: no station picture at the display in round %d\n", round + 1);
            return {};
        }
        starts.push_back(first);
    }
    return starts;
}

} // namespace telvio::bench
