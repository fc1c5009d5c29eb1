/*
 * Runs one launcher command from the terminal and turns its outcome into an exit status: for the
 * flows carried out here, 0 is success, 1 a failed or refused flow and 2 wrong usage. Arguments
 * are checked before a LauncherModel is built, and that model is shut down after the command
 * whatever its status. Install, update and play start an operation on the model and then wait in
 * runUntil(), a nested event loop, while a termination signal asks the model to stop. The printers
 * gather bursts of model signals through a zero timer, so apart from a session's first line they
 * print only while events are processed.
 */
#include "CommandLine.h"

#include "ActiveSessionAssistance.h"
#include "DataRootLock.h"
#include "DesktopHost.h"
#include "Doctor.h"
#include "HostFacts.h"
#include "KeymapCommand.h"
#include "LauncherBuildInfo.h"
#include "LauncherMetadata.h"
#include "LauncherModel.h"
#include "NativeIPadCommand.h"
#include "TelemetrySessionMeasurement.h"
#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <QTimer>

#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {
using Mode = LauncherModel::Mode;

// Checked before any command is dispatched: a command that has a branch in runCommandLine() but no
// entry here is rejected as unknown.
const QStringList commands{"status", "install", "update", "play", "reset", "keymap", "ipad", "--doctor", "--help", "-h",
                           "--version"};

// One stream, and so one buffer, is shared by the code that prints through this function, which
// keeps its output in order. The text is buffered, so progress and session lines need an explicit
// flush to show up at once.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}
QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Exit status 2 sets a mistyped command apart from a flow that ran and failed, which gives 1.
int usageError(const QString &problem)
{
    err() << "Kestrelyn: " << problem << '\n' << commandLineUsage();
    err().flush();
    return 2;
}

// Spins the event loop until `done` holds; checked whenever the model changes and on a short tick.
void runUntil(LauncherModel &model, const std::function<bool()> &done)
{
    if (done())
        return;
    // The condition is tested once before this point because quit() has no effect on a loop that
    // is not yet running.
    QEventLoop loop;
    // Captures `loop` and `done` by reference. That holds because both connections use `loop` as
    // their context object and are cut before this function returns.
    auto check = [&] {
        if (done())
            loop.quit();
    };
    const auto modeConnection = QObject::connect(&model, &LauncherModel::modeChanged, &loop, check);
    const auto checkConnection = QObject::connect(&model, &LauncherModel::isCheckingGameUpdateChanged, &loop, check);
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, check);
    // Catches a condition that turns true without either connected signal, such as the
    // isGameRunning() part of play()'s wait. It is then noticed at the next tick, about 100 ms
    // later at most while the loop is free to run.
    tick.start(100);
    loop.exec();
    QObject::disconnect(modeConnection);
    QObject::disconnect(checkConnection);
}

QJsonValue jsonValue(const QMetaProperty &property, const QVariant &value)
{
    // Enums are written by key name, so readers of the JSON do not depend on their numeric values.
    // A value that has no key becomes an empty string.
    if (property.isEnumType())
        return QString::fromLatin1(property.enumerator().valueToKey(value.toInt()));
    // QJsonValue::fromVariant() does not turn a QList<int> into an array, so the numbers would be
    // lost without this branch.
    if (value.metaType() == QMetaType::fromType<QList<int>>()) {
        QJsonArray numbers;
        for (const int number : value.value<QList<int>>())
            numbers.append(number);
        return numbers;
    }
    return QJsonValue::fromVariant(value);
}

// Every observable and derived field of the model under its own name.
QJsonObject snapshot(const LauncherModel &model)
{
    QJsonObject object;
    const QMetaObject *meta = model.metaObject();
    // Starting at QObject's own property count leaves out objectName. A property newly declared on
    // the model therefore appears in the JSON without a change here.
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        object.insert(QString::fromLatin1(property.name()), jsonValue(property, property.read(&model)));
    }
    QJsonObject components;
    for (auto it = model.installState().installedComponents.begin(); it != model.installState().installedComponents.end(); ++it)
        components.insert(it.key(), it.value());
    // These keys are inserted after the property loop, and insert() replaces an existing key, so a
    // model property with one of these names would be overwritten.
    object.insert("installStage", model.installState().stage.rawValue());
    object.insert("installedComponents", components);
    object.insert("dataRoot", model.paths().root());
    // Without the session measurement the stored consent is not read: say nothing rather than "false".
    if (!model.knowsTelemetryConsent()) {
        object.remove("shouldShowTelemetryNotice");
        object.remove("extendedDiagnosticsEnabled");
    }
    return object;
}

void printStatus(const LauncherModel &model)
{
    QTextStream &o = out();
    o << "Mode: " << model.modeName() << '\n';
    o << "Status: " << model.status() << '\n';
    if (!model.detail().isEmpty())
        o << "Detail: " << model.detail() << '\n';
    o << "Edition: " << model.selectedEdition().title() << " (" << model.selectedEdition().id() << ")\n";
    o << "Game: " << model.gameVersionSummary() << '\n';
    QStringList components;
    const auto &installed = model.installState().installedComponents;
    for (auto it = installed.begin(); it != installed.end(); ++it)
        components << it.key() + ' ' + it.value();
    o << "Android components: " << (components.isEmpty() ? QStringLiteral("none") : components.join(", ")) << '\n';
    o << "Profile: " << model.selectedProfile().title << " (" << model.selectedProfileID() << ")\n";
    o << "Effects quality: " << model.selectedEffectsQualityTitle() << '\n';
    o << "Language: " << model.selectedLanguageTitle() << " (" << model.selectedLanguageID() << ")\n";
    o << "Memory: " << model.selectedMemoryMB() << " MB\n";
    o << "CPU cores: " << model.selectedCPUCores() << '\n';
    o << "Interface scale: " << model.selectedUIScalePercent() << "%\n";
    o << "Hotkeys: " << model.hotkeyStatusName() << '\n';
    o << "Hotkey keys: " << model.hotkeySummary() << '\n';
    o << "Data folder: " << model.paths().root() << '\n';
    o.flush();
}

// An install or update's progress: one line rewritten in place on a terminal, plain lines
// (one per whole percent or new step) otherwise.
class ProgressPrinter : public QObject {
public:
    // The choice between rewriting one line and printing plain lines is made once, from whether
    // standard output is a terminal. Using `this` as the connection context ends the connections
    // with the printer, which matters because the model outlives it.
    ProgressPrinter(LauncherModel &model, QString downloadSize)
        : m_model(model), m_downloadSize(std::move(downloadSize)), m_terminal(::isatty(STDOUT_FILENO) == 1)
    {
        for (auto signal : {&LauncherModel::progressChanged, &LauncherModel::statusChanged, &LauncherModel::installerPhaseChanged})
            QObject::connect(&model, signal, this, [this] { schedule(); });
    }
    ~ProgressPrinter()
    {
        if (m_terminal && m_printed) {
            out() << '\n';
            out().flush();
        }
    }

private:
    // One report changes several fields; the line is written once they all have.
    void schedule()
    {
        // While a print is pending, further signals are dropped, since print() reads the model's
        // current fields anyway. If progress, status and phase change in one call, three signals
        // lead to one line.
        if (m_scheduled)
            return;
        m_scheduled = true;
        QTimer::singleShot(0, this, [this] {
            // Cleared before printing, so a change signalled during print() schedules another one
            // instead of being lost.
            m_scheduled = false;
            print();
        });
    }

    void print()
    {
        // A print scheduled during the last step can fire after the mode has moved on. Returning
        // here keeps the final status from appearing as a progress line; finish() reports it.
        if (m_model.mode() != Mode::installing)
            return;
        // Truncates rather than rounds: a progress of 0.567 gives 56. Together with the comparison
        // against `m_last`, a move from 0.561 to 0.567 prints nothing new unless the status, phase
        // or byte text differs as well.
        const int percent = int(m_model.progress() * 100);
        // The status and phase go into a single arg() call, which replaces both markers in one
        // pass. With chained calls, a "%3" inside the status text would be taken for a marker.
        QString line = QStringLiteral("%1%  %2  [%3]").arg(percent, 3).arg(m_model.status(), m_model.installerPhaseName());
        if (const QString bytes = m_model.progressBytes(); !bytes.isEmpty())
            line += QStringLiteral("  ") + bytes;
        else if (!m_downloadSize.isEmpty())
            line += QStringLiteral("  of %1 to download").arg(m_downloadSize);
        if (line == m_last)
            return;
        m_last = line;
        m_printed = true;
        // Returns to column one and erases to the end of the line, so a shorter line leaves no
        // remains of a longer one behind it.
        if (m_terminal)
            out() << "\r\033[K" << line;
        else
            out() << line << '\n';
        out().flush();
    }

    LauncherModel &m_model;
    QString m_downloadSize;
    bool m_terminal;
    bool m_printed = false;
    bool m_scheduled = false;
    QString m_last;
};

// The end of a flow: 0 when it reached `ready`, 1 with the reason on standard error otherwise.
int finish(const LauncherModel &model)
{
    // Judges by the mode alone, so callers must wait until the operation has ended, and must
    // handle beforehand any other mode that counts as success for them.
    if (model.mode() == Mode::ready) {
        out() << model.status() << '\n';
        out().flush();
        return 0;
    }
    // Another launcher's refusal says it all; any other failure leads with the status.
    if (!DataRootLock::isBusyMessage(model.detail())) {
        err() << model.status();
        if (!model.detail().isEmpty())
            err() << ": ";
    }
    err() << model.detail() << '\n';
    err().flush();
    return 1;
}

// A flow the model did not start: its reason on standard error, exit status 1.
int refused(const LauncherModel &model, const QString &fallback)
{
    // The model's own refusal takes precedence; the caller's fallback is used when the model gave
    // no reason.
    err() << (model.refusal().isEmpty() ? fallback : model.refusal()) << '\n';
    err().flush();
    return 1;
}

int install(LauncherModel &model, bool acceptLicense, const std::optional<GameEdition> &edition)
{
    // Set up before the edition is chosen, because that choice may already start an installation
    // that a signal has to be able to cancel. Cancelling does not leave this function directly:
    // the wait below goes on until the mode is no longer `installing`.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &model, [&] { model.cancelInstall(); });
    // Passes false when --accept-license was not given, so acceptance has to be stated on the
    // command line for this run.
    model.setLicenseAccepted(acceptLicense);
    if (edition && *edition != model.selectedEdition()) {
        if (model.maintenanceLocked()) {
            err() << "The edition cannot be changed now: " << model.status() << '\n';
            return 1;
        }
        model.selectEdition(*edition);
        // Choosing an edition may start its installation or an update check by itself.
        runUntil(model, [&] { return !model.isCheckingGameUpdate(); });
    }
    // Read once the edition is settled and before the installation is started here, then kept as
    // fixed text for progress lines that have no byte count.
    const QString downloadSize = model.downloadSize();
    ProgressPrinter printer(model, downloadSize);
    // Selecting the edition may have started the installation, in which case install() must not be
    // called again. After the call, `installing` means it is under way and `failed` means it has
    // already ended and finish() will explain; any other mode is taken as a refusal.
    if (model.mode() != Mode::installing) {
        model.install();
        if (model.mode() != Mode::installing && model.mode() != Mode::failed)
            return refused(model, model.status());
    }
    runUntil(model, [&] { return model.mode() != Mode::installing; });
    return finish(model);
}

int update(LauncherModel &model)
{
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &model, [&] { model.cancelInstall(); });
    // Choosing the edition at start-up may already have started a check.
    runUntil(model, [&] { return !model.isCheckingGameUpdate(); });
    // Three outcomes follow. A check still running is waited for; one that is idle with a refusal,
    // or with neither refusal nor error, ends in refused(); one that is idle with just an error
    // falls through to the error report below.
    model.refreshGameUpdateAvailability();
    // A check that could not start says why: the model's refusal, or (a check that ended at
    // once) the check's own error below.
    if (!model.isCheckingGameUpdate() && (!model.refusal().isEmpty() || !model.gameUpdateCheckError()))
        return refused(model, QStringLiteral("Nothing to update: ") + model.status());
    runUntil(model, [&] { return !model.isCheckingGameUpdate(); });
    if (const auto error = model.gameUpdateCheckError()) {
        // Another launcher owns the data folder: its words say it all.
        if (DataRootLock::isBusyMessage(*error)) {
            err() << *error << '\n';
            return 1;
        }
        err() << "No game update: " << *error << '\n';
        err().flush();
        return 1;
    }
    // Having nothing to update counts as success, so scripts can run this command repeatedly and
    // still get 0.
    if (!model.isGameUpdateAvailable()) {
        out() << "No game update is available.\n";
        out().flush();
        return 0;
    }
    // No download size is passed, so a progress line without a byte count simply ends after the
    // phase.
    ProgressPrinter printer(model, QString());
    model.updateGame();
    if (model.mode() != Mode::installing && model.mode() != Mode::failed)
        return refused(model, model.status());
    runUntil(model, [&] { return model.mode() != Mode::installing; });
    // Has to come before finish(), which looks only at the mode and would return 0 if the model
    // were back at `ready` after a cancelled update.
    if (model.installationWasCancelled()) {
        err() << "Update stopped\n";
        return 1;
    }
    return finish(model);
}

// Follows a session's observable state: "<mode>: <status>" lines, or with `json` one object
// per change holding the fields that changed (the first line holds them all).
class SessionPrinter : public QObject {
public:
    SessionPrinter(LauncherModel &model, bool json) : m_model(model), m_json(json)
    {
        using Signal = void (LauncherModel::*)();
        // These signals decide when a report is made, not what it contains, since print() takes a
        // whole snapshot. A field whose signal is missing here is still reported, but not until
        // one of the listed signals fires.
        static const Signal changes[] = {
            &LauncherModel::modeChanged, &LauncherModel::statusChanged, &LauncherModel::detailChanged,
            &LauncherModel::progressChanged, &LauncherModel::licenseAcceptedChanged,
            &LauncherModel::selectedProfileIDChanged, &LauncherModel::selectedEffectsQualityIDChanged,
            &LauncherModel::selectedLanguageIDChanged, &LauncherModel::selectedMemoryMBChanged,
            &LauncherModel::selectedCPUCoresChanged, &LauncherModel::selectedUIScalePercentChanged,
            &LauncherModel::isPausedChanged, &LauncherModel::installerPhaseChanged,
            &LauncherModel::installationWasCancelledChanged, &LauncherModel::failureChanged,
            &LauncherModel::hotkeyStatusChanged, &LauncherModel::gameUpdateResultMessageChanged,
            &LauncherModel::isGameUpdateAvailableChanged, &LauncherModel::isCheckingGameUpdateChanged,
            &LauncherModel::shouldShowTelemetryNoticeChanged, &LauncherModel::extendedDiagnosticsEnabledChanged,
            &LauncherModel::activeConfigurationChanged, &LauncherModel::selectedEditionChanged,
            &LauncherModel::gameReleaseChanged, &LauncherModel::installCancellationRequestedChanged,
            &LauncherModel::selectedRuntimeKindChanged, &LauncherModel::selectionsChanged,
            &LauncherModel::installationChanged, &LauncherModel::locksChanged};
        for (const Signal signal : changes)
            QObject::connect(&model, signal, this, [this] { schedule(); });
        // Printed directly rather than scheduled, so the state before model.play() is the first
        // line of output.
        print();
    }

private:
    // One step changes several fields; they are reported together once it is done.
    void schedule()
    {
        // Merging a step's signals also means that a value which changes and returns to its old
        // state before the timer fires is not reported.
        if (m_scheduled)
            return;
        m_scheduled = true;
        QTimer::singleShot(0, this, [this] {
            m_scheduled = false;
            print();
        });
    }

    void print()
    {
        const QJsonObject now = snapshot(m_model);
        if (m_json) {
            QJsonObject changed;
            // Walks the new snapshot only. With a=1, b=2 before and a=1, b=3 now, the line is
            // {"b":3}; a key that has disappeared since the last snapshot is not mentioned. If
            // nothing differs, no line is written.
            for (auto it = now.begin(); it != now.end(); ++it)
                if (m_last.value(it.key()) != it.value() || !m_last.contains(it.key()))
                    changed.insert(it.key(), it.value());
            if (!changed.isEmpty())
                out() << QJsonDocument(changed).toJson(QJsonDocument::Compact) << '\n';
        } else {
            const QString line = m_model.modeName() + QStringLiteral(": ") + m_model.status()
                               + (m_model.detail().isEmpty() ? QString() : QStringLiteral(" \u2014 ") + m_model.detail());
            // Several signals concern fields this line does not show, so without the comparison
            // the same text would be repeated.
            if (line != m_lastLine)
                out() << line << '\n';
            m_lastLine = line;
        }
        out().flush();
        m_last = now;
    }

    LauncherModel &m_model;
    bool m_json;
    bool m_scheduled = false;
    QJsonObject m_last;
    QString m_lastLine;
};

// Runs one session in the foreground until it ends; SIGINT or SIGTERM stop the game.
int play(LauncherModel &model, bool json)
{
    // Checked before the printer exists, so a session that cannot start writes its reason to
    // standard error and no state lines to standard output.
    if (model.mode() != Mode::ready) {
        err() << "Cannot play: " << model.status();
        if (!model.detail().isEmpty())
            err() << ": " << model.detail();
        err() << '\n';
        return 1;
    }
    TerminationSignals termination;
    // A signal only asks the model to stop the game. The wait below continues until the model
    // reports the end, so the stop is carried through before the process leaves.
    QObject::connect(&termination, &TerminationSignals::received, &model, [&] { model.stopGame(); });
    SessionPrinter printer(model, json);
    model.play();
    if (model.mode() == Mode::ready)
        return refused(model, QStringLiteral("The game cannot start now")); // the consent notice or an update offer comes first
    // The mode alone does not end the wait: a model that is already `ready` or `failed` while
    // isGameRunning() still holds keeps the loop going.
    runUntil(model, [&] {
        return (model.mode() == Mode::ready || model.mode() == Mode::failed) && !model.isGameRunning();
    });
    // The last signal may have left a zero timer pending when the loop quit. It fires only while
    // events are processed, and its print would be dropped with the printer on return.
    QCoreApplication::processEvents(); // the last change is printed before the verdict
    if (model.mode() == Mode::ready)
        return 0;
    err() << model.status() << ": " << model.detail() << '\n';
    return 1;
}

// A session played here is measured as one played in the window once the user has answered
// the consent notice there. The notice cannot be shown here and play does not wait for it, so
// until it is answered nothing is recorded or sent.
std::unique_ptr<SessionMeasurement> commandLineMeasurement()
{
    auto measurement = TelemetrySessionMeasurement::forLauncher(TelemetrySessionMeasurement::Surface::commandLine);
    if (measurement->shouldShowNotice())
        return nullptr;
    return measurement;
}

// There is no wait here: the outcome is read as soon as model.reset() returns.
int reset(LauncherModel &model)
{
    model.reset();
    if (!model.refusal().isEmpty())
        return refused(model, model.status());
    // This is the normal end of a reset, but finish() accepts only `ready` as success and would
    // report it as a failure, so it is answered here with 0.
    if (model.mode() == Mode::needsInstall) {
        out() << model.status() << '\n' << model.detail() << '\n';
        out().flush();
        return 0;
    }
    return finish(model);
}
}

// Keep this in step with `commands` and the option loop in runCommandLine(), neither of which is
// derived from it. The text ends with its own newline, so callers add none.
QString commandLineUsage()
{
    return QStringLiteral("usage: Kestrelyn status [--json]\n"
                          "       Kestrelyn install [--accept-license] [--edition global|vietnam|taiwan]\n"
                          "       Kestrelyn update\n"
                          "       Kestrelyn play [--json]\n"
                          "       Kestrelyn reset --yes\n"
                          "       Kestrelyn keymap show | set ACTION KEY | off ACTION | reset\n"
                          "       Kestrelyn ipad validate PATH\n"
                          "       Kestrelyn --doctor\n"
                          "       Kestrelyn --help | --version\n");
}

// Any argument counts, known or not, so a mistyped command reaches runCommandLine() and gets a
// usage error.
bool isCommandLine(const QStringList &arguments)
{
    return !arguments.isEmpty();
}

bool commandShowsWindows(const QStringList &arguments)
{
    // Without a screen (a remote shell) the session runs with no badge, as every other command.
    return arguments.value(0) == QLatin1String("play") && DesktopHost::hasScreen();
}

// Needs an existing QCoreApplication, which it queries directly and which the event loops rely on.
// Commands that need no model return early; the others have their arguments checked, then build
// the model, run and share the shutdown at the end.
int runCommandLine(const QStringList &arguments)
{
    if (arguments.isEmpty() || !commands.contains(arguments.first()))
        return usageError(arguments.isEmpty() ? QStringLiteral("no command given")
                                              : QStringLiteral("unknown command \"%1\"").arg(arguments.first()));
    const QString command = arguments.first();
    const QStringList options = arguments.mid(1);
    if (command == "--help" || command == "-h") {
        out() << commandLineUsage();
        out().flush();
        return 0;
    }
    if (command == "--version") {
        out() << "Kestrelyn " << LauncherBuildInfo::display() << '\n';
        out().flush();
        return 0;
    }

    if (command == "ipad") {
        // Only reads the bundle: no model, no data root.
        QTextStream output(stdout), errors(stderr);
        return runNativeIPadCommand(options, output, errors);
    }

    if (command == "--doctor") {
        if (!options.isEmpty())
            return usageError(QStringLiteral("--doctor takes no options"));
        QTextStream report(stdout);
        return runDoctor(report, SystemHostFacts());
    }

    // The words after `keymap` are checked as a whole here, before the model is built, and the
    // option loop below skips them because they are actions and keys rather than options.
    if (command == "keymap") {
        if (const std::optional<QString> problem = KeymapCommand::usageProblem(options))
            return usageError(*problem);
    }

    bool json = false, acceptLicense = false, confirmed = false;
    std::optional<GameEdition> edition;
    for (int i = 0; command != "keymap" && i < options.size(); ++i) {
        const QString &option = options[i];
        // An option is accepted only together with its command, so `install --json` falls through
        // to the last branch and is reported as unknown.
        if (option == "--json" && (command == "status" || command == "play")) {
            json = true;
        } else if (option == "--accept-license" && command == "install") {
            acceptLicense = true;
        } else if (option == "--edition" && command == "install") {
            // For `install --edition` with nothing after it, `i` is 0 and the size is 1, so 1 >= 1
            // stops the read past the end of the list.
            if (i + 1 >= options.size())
                return usageError(QStringLiteral("--edition needs an edition id"));
            // Advancing `i` consumes the id, so the loop does not treat it as an option, and
            // options[i] in the message below is then the id itself. If --edition is repeated, the
            // last valid one wins.
            edition = GameEdition::fromId(options[++i]);
            if (!edition)
                return usageError(QStringLiteral("unknown edition \"%1\"").arg(options[i]));
        } else if (option == "--yes" && command == "reset") {
            confirmed = true;
        } else {
            return usageError(QStringLiteral("unknown option \"%1\" for %2").arg(option, command));
        }
    }
    // Refused before the model is built, so an unconfirmed reset has touched nothing.
    if (command == "reset" && !confirmed)
        return usageError(QStringLiteral("reset deletes every download, the device and its sign-in; confirm with --yes"));

    // Declared outside the try block so the model outlives it. The handler covers construction
    // alone; an error raised while the command runs is not caught here.
    std::unique_ptr<LauncherModel> model;
    try {
        LauncherModelEnvironment environment;
        // Hotkeys, audio recovery and the sign-in repair serve a session started here too; the
        // frame-rate badge is a window, shown only by a command that runs with a screen.
        const bool windows = QCoreApplication::instance()->inherits("QGuiApplication");
        environment.assistance = ActiveSessionAssistance::forLauncher(windows ? ActiveSessionAssistance::Badge::shown
                                                                              : ActiveSessionAssistance::Badge::none);
        // Other commands leave the measurement at the environment's default. It has to be set now,
        // because the environment is moved into the model below.
        if (command == "play")
            environment.measurement = commandLineMeasurement();
        model = std::make_unique<LauncherModel>(std::move(environment));
    } catch (const LauncherStartupError &error) {
        err() << error.message() << '\n';
        return 1;
    }

    int status = 0;
    if (command == "status") {
        if (json)
            out() << QJsonDocument(snapshot(*model)).toJson(QJsonDocument::Compact) << '\n';
        else
            printStatus(*model);
        out().flush();
    } else if (command == "install") {
        status = install(*model, acceptLicense, edition);
    } else if (command == "update") {
        status = update(*model);
    } else if (command == "play") {
        status = play(*model, json);
    } else if (command == "reset") {
        status = reset(*model);
    } else if (command == "keymap") {
        status = KeymapCommand::run(*model, options, out(), err());
    }
    // Reached by every command that built a model, failed ones included, because the flow
    // functions return a status instead of exiting. The flushes after it also write out messages
    // from early returns that did not flush themselves.
    model->shutdown();
    err().flush();
    out().flush();
    return status;
}
