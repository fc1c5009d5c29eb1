// What the sign-in WebView's DevTools endpoint and adb send back: the target list, a
// protocol reply and the forwarded port. A target chosen has a WebSocket address from the
// list; a port read is never 0.
#include "QtFuzzSupport.h"
#include "RiotLoginDevTools.h"

#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // First byte: 't' target list, 'r' a Runtime.evaluate reply, anything else adb's port output.
    const QByteArray rest = fuzzsupport::bytes(data + 1, size - 1);
    try {
        if (data[0] == 't') {
            const QList<DevToolsTarget> targets = RiotLoginDevTools::decodeTargets(rest);
            const QUrl chosen = RiotLoginDevTools::chooseTarget(targets);
            bool listed = false;
            for (const DevToolsTarget& target : targets)
                listed = listed || (target.webSocketDebuggerUrl && QUrl(*target.webSocketDebuggerUrl) == chosen);
            if (!listed)
                fuzzsupport::violated("the chosen target is not one of the list");
        } else if (data[0] == 'r') {
            const QJsonDocument document = QJsonDocument::fromJson(rest);
            (void)RiotLoginDevTools::readResult(document.object());
        } else {
            if (RiotLoginDevTools::forwardedPort(QString::fromUtf8(rest)) == 0)
                fuzzsupport::violated("port 0 read as a forward");
        }
    } catch (const RepairError& error) {
        (void)error.description();
        fuzzsupport::rejected(error);
    }
    return 0;
}
