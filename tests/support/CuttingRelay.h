#pragma once
// A relay on loopback in front of a real server that passes everything
// through, except that the first `cuts` requests containing `match` (e.g.
// "POST /bm/XSSKM_Edit ") are passed to the server and their connection is
// then cut as the server's answer begins, the answer dropped: what a client
// sees when the balancer's server dies holding its request, after the
// write was done. Later matching requests pass as the others do.
//
// Requests on one connection come one after another, so once a matching
// request went out, the next bytes from the server are its answer. A match
// is looked for within one read from the client (a request line arrives
// whole). The relaying itself is LoopbackRelay's.

#include "tests/support/LoopbackRelay.h"

#include <QByteArray>

#include <atomic>

namespace kt::test {

class CuttingRelay : public LoopbackRelay {
public:
    CuttingRelay(int upstreamPort, QByteArray match, int cuts)
        : LoopbackRelay(upstreamPort), m_match(std::move(match)), m_cutsLeft(cuts)
    {
        start();
    }
    ~CuttingRelay() override { stop(); }

    // Matching requests passed to the server, cut or not.
    int matched() const { return m_matched; }
    // Cuts the next `n` matching requests as well.
    void cutNext(int n) { m_cutsLeft += n; }

private:
    qsizetype fromClient(const char *buf, qsizetype n, Flow &flow) override
    {
        if (QByteArray::fromRawData(buf, n).contains(m_match)) {
            ++m_matched;
            if (m_cutsLeft.fetch_sub(1) > 0)
                flow.cutting = true;
            else
                ++m_cutsLeft;
        }
        return n;
    }

    QByteArray m_match;
    std::atomic<int> m_cutsLeft;
    std::atomic<int> m_matched{0};
};

}  // namespace kt::test
