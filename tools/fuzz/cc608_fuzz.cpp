// The line-21 caption parser on arbitrary deliveries: the first byte picks the service, the next ones cut the
// rest into deliveries of the lengths they give; every message sent is checked for its bounds.
#include "CCCommandMsg.h"
#include "CCFontMsg.h"
#include "CCParser.h"
#include "CCTextMsg.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <typeinfo>

namespace {

class Checker : public CReceiver {
public:
    ~Checker() override { RemoveFromAllDispatchers(); }
    void Receive(CMessage* message) override {
        if (typeid(*message) == typeid(CCCCommandMsg)) {
            const auto* m = static_cast<CCCCommandMsg*>(message);
            if (m->GetValue() < 1 || m->GetValue() > 15)
                std::abort();
        } else if (typeid(*message) == typeid(CCCFontMsg)) {
            const auto* m = static_cast<CCCFontMsg*>(message);
            if (m->GetForegroundColor() < 0 || m->GetForegroundColor() > 6 || m->GetBackgroundColor() != 7)
                std::abort();
        } else if (typeid(*message) == typeid(CCCTextMsg)) {
            if (static_cast<CCCTextMsg*>(message)->GetText().IsEmpty())
                std::abort();
        } else {
            std::abort();
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Made once and never destroyed: the platform's thread state is gone by the time statics would be.
    static CCCParser* parser = [] {
        auto* p = new CCCParser;
        (new Checker)->AddToDispatcher(p);
        return p;
    }();
    parser->Reset();
    if (size == 0)
        return 0;
    parser->SetCCService(data[0] % 6);
    size_t at = 1;
    while (at < size) {
        const size_t length = std::min<size_t>(data[at] % 40, size - at - 1);
        parser->ParseData(data + at + 1, static_cast<int>(length));
        at += 1 + length;
    }
    return 0;
}
