#include "lagenc/TSEncoderOutputStage.h"

#include <windows.h>

#include <cstring>

// Most of a piece is coded pictures and sound, where the code's last byte is rare: the search runs on its
// occurrences (memchr's word-wide scan) and checks the three bytes before each.
LONG CTSEncoderOutputStage::FindSequenceHeader(const BYTE* data, LONG n) {
    if (!data || n <= 4)
        return -1;
    // A start at o needs more than 4 bytes from it to the end: o <= n - 5, so its last byte lies at or before n - 2.
    const BYTE* const end = data + n - 1;
    for (const BYTE* p = data + 3; p < end;) {
        const auto* hit = static_cast<const BYTE*>(std::memchr(p, 0xB3, static_cast<std::size_t>(end - p)));
        if (!hit)
            return -1;
        if (hit[-1] == 1 && hit[-2] == 0 && hit[-3] == 0)
            return static_cast<LONG>(hit - 3 - data);
        p = hit + 1;
    }
    return -1;
}

int CTSEncoderOutputStage::Multiplexed(IEncoderOutputRoutes& routes, const BYTE* data, LONG bits) {
    LONG n = bits > 0 ? bits / 8 : 0;
    void* context = nullptr;
    ENCODER_OUTPUT_CALLBACK callback = routes.OutputCallback(&context);
    if (!callback) {
        if (n > 0)
            routes.DeliverOwn(data, n);
        m_handedOver.fetch_add(n);
        return 0;
    }
    LONG o = n > 0 ? FindSequenceHeader(data, n) : -1;
    // The stream's own first sequence header is the index's implicit entry 0 (position 0), also when the
    // multiplexer put more than the threshold of other packs (sound captured before the first picture) before
    // it: marked, it would count as group 1 and every seek would land one group early.
    bool first = !m_sequenceSeen.load();
    if (o >= 0)
        m_sequenceSeen.store(true);
    if (o >= 0 && !first && m_handedOver.load() > kMarkThreshold) {
        if (o > 0)
            callback(data, o, context);
        callback(data + o, -(n - o), context);
    } else {
        callback(data, n, context);
    }
    m_handedOver.fetch_add(n);
    return 0;
}

// The core also emits each elementary piece beside the multiplexed stream; only a handler set for that
// output takes it. A piece that arrives while another is handed over is dropped.
int CTSEncoderOutputStage::Elementary(IEncoderOutputRoutes& routes, int output, const BYTE* data, LONG bytes) {
    int idle = 0;
    if (!m_busy.compare_exchange_strong(idle, output == 0 ? 1 : 2))
        return 0;
    void* context = nullptr;
    if (ENCODER_OUTPUT_CALLBACK handler = routes.StreamHandler(output, &context)) {
        if (handler(data, bytes, context) != 0) {
            m_busy.store(1); // every later piece of both outputs is dropped
            return 0;
        }
    }
    m_busy.store(0);
    return 0;
}

void CTSEncoderOutputStage::RunStarting() {
    m_handedOver.store(0);
    m_sequenceSeen.store(false);
    m_busy.store(0);
}

void CTSEncoderOutputStage::RunStopping() {
    for (int i = 0; i < 20 && m_busy.load() != 0; ++i)
        Sleep(10);
}
