// Validation of the simulator's iPad fixture (lipo and two codesign runs included), and
// the property-list checks on the largest accepted and on hostile Info.plist data.
// Prints the peak resident memory of the whole run at the end.
#include "NativeIPadPropertyList.h"
#include "NativeIPadRuntimeValidator.h"

#include <QByteArray>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <sys/resource.h>

namespace {

const QString buildDir = QStringLiteral(KESTRELYN_BUILD_DIR);

void validateFixture(benchmark::State &state)
{
    NativeIPadRuntimeValidator validator =
        NativeIPadRuntimeValidator::withTools(ToolPaths::overriddenBy(buildDir + "/tools/simulator/ipad/tools"));
    validator.kestrelynBundleURL = [] { return std::optional<QUrl>(); };
    const QUrl fixture = QUrl::fromLocalFile(buildDir + "/tools/simulator/ipad/Fixture Game.app");
    for (auto _ : state)
        benchmark::DoNotOptimize(validator.validate(fixture));
}
BENCHMARK(validateFixture)->Unit(benchmark::kMillisecond);

// An XML dictionary just under the size limit: one long string value.
void parseLargestXml(benchmark::State &state)
{
    const QByteArray head = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>";
    const QByteArray tail = "</string></dict></plist>";
    const QByteArray data = head + QByteArray(NativeIPadPropertyList::maximumFileSize - head.size() - tail.size(), 'x') + tail;
    for (auto _ : state)
        benchmark::DoNotOptimize(NativeIPadPropertyList::parseDictionary(data));
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(parseLargestXml)->Unit(benchmark::kMillisecond);

void refuseDeepXml(benchmark::State &state)
{
    const int depth = 500000; // 7.5 MB, under the size limit
    const QByteArray data = "<plist><dict><key>a</key>" + QByteArray("<array>").repeated(depth) +
                            QByteArray("</array>").repeated(depth) + "</dict></plist>";
    for (auto _ : state)
        benchmark::DoNotOptimize(NativeIPadPropertyList::parseDictionary(data));
}
BENCHMARK(refuseDeepXml)->Unit(benchmark::kMillisecond);

// 60 arrays each holding the next twice: 2^60 objects if expanded.
void refuseDoublingBinary(benchmark::State &state)
{
    QByteArray data("bplist00");
    QList<quint32> offsets;
    const int levels = 60;
    for (int i = 0; i <= levels; ++i) {
        offsets.append(quint32(data.size()));
        if (i == levels) {
            data.append(char(0xA0));
        } else {
            data.append(char(0xA2));
            for (int copy = 0; copy < 2; ++copy)
                data.append(char(i + 1));
        }
    }
    const int table = int(data.size());
    for (quint32 offset : offsets)
        data.append(char(offset));
    data.append(6, '\0');
    data.append(char(1));
    data.append(char(1));
    for (quint64 value : {quint64(offsets.size()), quint64(0), quint64(table)})
        for (int shift = 56; shift >= 0; shift -= 8)
            data.append(char((value >> shift) & 0xFF));
    for (auto _ : state)
        benchmark::DoNotOptimize(NativeIPadPropertyList::parseDictionary(data));
}
BENCHMARK(refuseDoublingBinary)->Unit(benchmark::kMicrosecond);
}

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory: %.1f MiB\n", double(usage.ru_maxrss) / 1024.0);
    return 0;
}
