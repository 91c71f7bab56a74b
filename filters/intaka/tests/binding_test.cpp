// Who holds the card API: the filter's module, for as long as it is loaded; COM unloads it only when no filter of
// it lives, and the unload gives the card API back, with its handles to the drivers.
#include "IntakaFixture.h"

#include <atomic>
#include <string>
#include <thread>

namespace {

using namespace intakatest;

class Binding : public IntakaTest {
protected:
    bool Tunes(IBaseFilter* filter) {
        Ptr<ITvTuner> tuner;
        LONG low = 0, high = 0;
        return Query(filter, IID_ITvTuner, tuner.out()) == S_OK && tuner->GetFrequencyRange(2, &low, &high) == S_OK &&
               low < high;
    }
    static std::string Holders() { return telvio::sim::Machine::PowerOn().HoldersForTesting(); }
    static bool DriverHandleOpen() { return Holders().find("a handle to its device is open") != std::string::npos; }
};

TEST_F(Binding, TheCardApiGoesWithTheModuleAfterItsLastFilterAndComesBackWithTheNext) {
    Ptr<IBaseFilter> first, second;
    ASSERT_EQ(CreateFilter(first.out()), S_OK);
    ASSERT_EQ(CreateFilter(second.out()), S_OK);
    second.reset();
    CoFreeUnusedLibraries();
    EXPECT_TRUE(Tunes(first)) << "a filter alive keeps its module, and the module the card API";
    EXPECT_TRUE(DriverHandleOpen()) << Holders();

    first.reset();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(DriverHandleOpen()) << Holders();

    ASSERT_EQ(CreateFilter(first.out()), S_OK);
    EXPECT_TRUE(Tunes(first)) << "the module loaded again binds again";
    EXPECT_TRUE(DriverHandleOpen()) << Holders();
}

// One thread makes and drops filters while another frees unused libraries: the factory binds the card API (the
// loader's lock) while the unload gives it back from the module's detach (under the loader's lock), so the two must
// never wait for each other, and a factory made while the table let the module go must keep its module.
TEST_F(Binding, FiltersMadeWhileAnotherThreadFreesUnusedLibrariesNeitherHangNorLoseTheirModule) {
    constexpr int kRounds = 20;
    std::atomic<bool> done{false};
    std::atomic<int> made{0}, tuned{0};
    std::thread maker([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        for (int i = 0; i < kRounds; ++i) {
            Ptr<IBaseFilter> filter;
            if (CreateFilter(filter.out()) != S_OK)
                continue;
            ++made;
            if (Tunes(filter))
                ++tuned;
        }
        CoUninitialize();
        done = true;
    });
    int frees = 0;
    while (!done) {
        CoFreeUnusedLibraries();
        ++frees;
        std::this_thread::yield();
    }
    maker.join();
    EXPECT_EQ(made, kRounds);
    EXPECT_EQ(tuned, kRounds);
    EXPECT_GT(frees, 0);

    CoFreeUnusedLibraries();
    EXPECT_FALSE(DriverHandleOpen()) << Holders();
}

} // namespace
