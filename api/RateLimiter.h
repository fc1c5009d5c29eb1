#pragma once

#include <QByteArray>
#include <QHash>

// A token bucket per client. Clients are known only by a salted hash of their address
// that lives in memory, so no address is ever kept or written anywhere.
class RateLimiter {
public:
    // `perSecond` tokens are added each second up to `burst`; zero `perSecond` turns limiting off.
    RateLimiter(double perSecond, double burst, int maximumClients = 100000);

    // True when the client may make one more request at `nowMS` (a steady clock).
    bool allow(const QByteArray &clientAddress, qint64 nowMS);
    int trackedClients() const { return int(m_buckets.size()); }

private:
    struct Bucket {
        double tokens = 0;
        qint64 updatedMS = 0;
    };
    QByteArray keyOf(const QByteArray &clientAddress) const;
    void forgetFullBuckets(qint64 nowMS);

    double m_perSecond;
    double m_burst;
    int m_maximumClients;
    QByteArray m_salt;
    QHash<QByteArray, Bucket> m_buckets;
};
