#include "RememberedHostFacts.h"

namespace {
// The remembered answer, or the host's asked without the lock held: a tool run is slow, and
// two first answers are the same.
template <typename T, typename Ask>
T remembered(std::mutex &mutex, std::optional<T> &answer, Ask ask)
{
    {
        const std::lock_guard lock(mutex);
        if (answer)
            return *answer;
    }
    const T value = ask();
    const std::lock_guard lock(mutex);
    answer = value;
    return value;
}
}

quint64 RememberedHostFacts::physicalMemoryBytes() const
{
    return remembered(m_mutex, m_physicalMemoryBytes, [this] { return m_host->physicalMemoryBytes(); });
}

int RememberedHostFacts::processorCount() const
{
    return remembered(m_mutex, m_processorCount, [this] { return m_host->processorCount(); });
}
