// Who holds the card API: the filter's module, for as long as it is loaded; COM unloads it only when no filter of
// it lives, and the unload gives the card API back, with its handles to the drivers.
#include "IntakaFixture.h"

#include <string>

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

} // namespace
