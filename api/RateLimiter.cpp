/*
 * Decides per client whether one more request may pass: allow() hashes the address, finds or
 * creates its bucket, refills it for the time passed and takes one token.
 */
#include "RateLimiter.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

RateLimiter::RateLimiter(double perSecond, double burst, int maximumClients)
    : m_perSecond(perSecond), m_burst(burst), m_maximumClients(maximumClients)
{
    m_salt.resize(16);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(m_salt.data()), 4);
}

QByteArray RateLimiter::keyOf(const QByteArray &clientAddress) const
{
    return QCryptographicHash::hash(m_salt + clientAddress, QCryptographicHash::Sha256).left(16);
}

bool RateLimiter::allow(const QByteArray &clientAddress, qint64 nowMS)
{
    if (m_perSecond <= 0)
        return true;
    const QByteArray key = keyOf(clientAddress);
    auto found = m_buckets.find(key);
    if (found == m_buckets.end()) {
        // Only a new client can meet this limit, so known clients are still served when the table
        // is full, and the sweep over all buckets runs only then.
        if (m_buckets.size() >= m_maximumClients)
            forgetFullBuckets(nowMS);
        if (m_buckets.size() >= m_maximumClients)
            return false; // under a flood of new clients, refuse rather than grow
        found = m_buckets.insert(key, Bucket{m_burst, nowMS});
    }
    Bucket &bucket = *found;
    // At 2 tokens a second, 0.5 tokens become 1.0 after 250 ms, enough for one request. The time
    // is stored on refusal too, so the same wait is not credited twice.
    bucket.tokens = qMin(m_burst, bucket.tokens + double(nowMS - bucket.updatedMS) * m_perSecond / 1000.0);
    bucket.updatedMS = nowMS;
    if (bucket.tokens < 1.0)
        return false;
    bucket.tokens -= 1.0;
    return true;
}

void RateLimiter::forgetFullBuckets(qint64 nowMS)
{
    // A bucket that has refilled completely behaves exactly like a new one.
    for (auto it = m_buckets.begin(); it != m_buckets.end();) {
        if (it->tokens + double(nowMS - it->updatedMS) * m_perSecond / 1000.0 >= m_burst)
            it = m_buckets.erase(it);
        else
            ++it;
    }
}
