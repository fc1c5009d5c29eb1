// The model's in-game assistance: which services start at the game's ready point, with which
// arguments, and that every end of a session stops them all. The model and the assistance
// object are real; the four services record what they are asked to do.
#include "ActiveSessionAssistance.h"
#include "GameRuntimeKind.h"
#include "ModelFixture.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QFile>

using namespace testsupport;
using namespace std::chrono_literals;
using Mode = LauncherModel::Mode;

namespace {
// What the services were asked, in order, with the session's values named: ADB, LOG, PKG,
// the stand-in emulator's process as PID, the profile's size as WxH.
struct Journal {
    QStringList entries;
    QString adb, log, package;
    int width = 0, height = 0;

    QString pid(const std::optional<qint32> &pid) const
    {
        if (!pid)
            return QStringLiteral("none");
        // The stand-in's emulator is a child of the runtime script (its parent is fixed at fork,
        // while its own command line may not show "sleep" yet).
        const QByteArray stat = readFile("/proc/" + QString::number(*pid) + "/stat");
        const QByteArray parent = stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(1);
        const QByteArray parentCommand = readFile("/proc/" + QString::fromLatin1(parent) + "/cmdline");
        return parentCommand.contains("launcher-runtime.command") ? QStringLiteral("PID") : QString::number(*pid);
    }
    QString name(const QString &value, const QString &expected, const char *symbol) const
    {
        return value == expected ? QString::fromLatin1(symbol) : value;
    }
    QString describe(const SessionAssistance::Target &t) const
    {
        return QStringLiteral("%1 %2 %3 %4 %5")
            .arg(pid(t.emulatorPID), name(t.adb, adb, "ADB"), name(t.log, log, "LOG"),
                 name(t.packageName, package, "PKG"),
                 t.width == width && t.height == height ? QStringLiteral("WxH")
                                                         : QStringLiteral("%1x%2").arg(t.width).arg(t.height));
    }
};

// The arguments each launcher service receives, as its wrapper passes them on.
QString arguments(const QString &service, const QString &target)
{
    const QStringList v = target.split(' '); // pid adb log package size
    if (service == "login")
        return v[1] + " emulator-5582 " + v[2] + " " + v[3];
    if (service == "audio")
        return v[0] + " " + v[1] + " " + v[2];
    if (service == "badge")
        return v[0] + " " + v[1] + " " + v[3];
    return v[0] + " " + v[1] + " " + v[4] + " " + v[3];
}

class RecordingService : public ActiveSessionAssistance::Service {
public:
    RecordingService(QString name, Journal &journal) : m_name(std::move(name)), m_journal(journal) {}
    void start(const SessionAssistance::Target &target) override
    {
        m_journal.entries << m_name + " start " + arguments(m_name, m_journal.describe(target));
    }
    void stop() override { m_journal.entries << m_name + " stop"; }

private:
    QString m_name;
    Journal &m_journal;
};

class RecordingHotkeys : public ActiveSessionAssistance::HotkeyService {
public:
    explicit RecordingHotkeys(Journal &journal) : m_recorder("hotkeys", journal) {}
    void start(const SessionAssistance::Target &target) override
    {
        keymap = target.keymap;
        m_recorder.start(target);
    }
    void stop() override { m_recorder.stop(); }
    LauncherHotkeyFacts permissionFacts(bool active, bool failed) const override { return {trusted, active, failed}; }
    // As a person who grants the permission when asked.
    void requestPermissions() override
    {
        ++requests;
        trusted = true;
    }
    void observeStatus(std::function<void(bool, bool)> handler) override { report = std::move(handler); }
    // As an AZERTY keyboard: the US "A" position types Q.
    std::optional<QString> keyLabel(std::uint16_t key) const override
    {
        return key == 0x00 ? std::optional<QString>(QStringLiteral("Q")) : std::nullopt;
    }

    bool trusted = false;
    int requests = 0;
    std::optional<HotkeyKeymap> keymap;
    std::function<void(bool, bool)> report;

private:
    RecordingService m_recorder;
};

const QStringList allStarted{"login start ADB emulator-5582 LOG PKG", "audio start PID ADB LOG",
                             "badge start PID ADB PKG", "hotkeys start PID ADB WxH PKG"};
const QStringList stopRound{"login stop", "audio stop", "badge stop", "hotkeys stop"};

class AssistanceTest : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        writeRuntimeScript();
        ASSERT_NO_FATAL_FAILURE(installAndWait(*openModel()));
    }
    void TearDown() override
    {
        if (model && model->isGameRunning()) {
            model->stopGame();
            waitUntil([&] { return !model->isGameRunning(); }, 10s);
        }
        model.reset();
        ModelTest::TearDown();
    }

    // A model on the installed data root with recording services; the journal starts empty.
    LauncherModel *openModel()
    {
        model.reset();
        journal = std::make_unique<Journal>();
        ActiveSessionAssistance::Services services;
        services.loginAnimationRepair = std::make_unique<RecordingService>("login", *journal);
        services.audioRecovery = std::make_unique<RecordingService>("audio", *journal);
        services.fpsOverlay = std::make_unique<RecordingService>("badge", *journal);
        auto hotkeyService = std::make_unique<RecordingHotkeys>(*journal);
        hotkeys = hotkeyService.get();
        services.inputBridge = std::move(hotkeyService);
        model = makeModel(std::nullopt, nullptr, std::make_unique<ActiveSessionAssistance>(std::move(services)));
        journal->adb = model->paths().adb();
        journal->log = model->paths().launcherLog();
        journal->package = model->selectedEdition().packageName();
        journal->width = model->selectedProfile().width;
        journal->height = model->selectedProfile().height;
        return model.get();
    }

    std::unique_ptr<LauncherModel> model;
    std::unique_ptr<Journal> journal;
    RecordingHotkeys *hotkeys = nullptr;
};

// The entries after `starts`, cut into stop rounds; a partial or reordered round stays whole.
QList<QStringList> roundsAfter(const QStringList &entries, qsizetype starts)
{
    QList<QStringList> rounds;
    for (qsizetype i = starts; i < entries.size(); i += stopRound.size())
        rounds << entries.mid(i, stopRound.size());
    return rounds;
}
}

TEST_F(AssistanceTest, EachEndOfASessionStopsEveryServiceThatItsReadyPointStarted)
{
    struct Case {
        const char *name;
        const char *story;                               // the runtime stand-in's MODEL_SESSION
        std::function<void(LauncherModel &)> end;        // after the game is up (or failed)
        QStringList started;                             // at the ready point(s)
        int stopRounds;                                  // complete rounds once the session is over
    };
    const auto stopGame = [](LauncherModel &m) { m.stopGame(); };
    const Case cases[] = {
        {"stopped by the player", "", stopGame, allStarted, 2}, // stopGame, then the stopped event
        {"ready without the emulator's process", "no-pid", stopGame, {allStarted.first()}, 2},
        {"the game closes by itself", "exit", nullptr, allStarted, 2},
        {"ready again replaces every session", "ready-twice", nullptr, allStarted + allStarted, 2},
        {"a runtime error before ready", "error", nullptr, {}, 2}, // the error, then the stopped event
        {"the launcher shuts down", "", [](LauncherModel &m) { m.shutdown(); }, allStarted, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qputenv("MODEL_SESSION", c.story);
        const QString end = work.filePath("end");
        qputenv("MODEL_SESSION_END", end.toUtf8());
        QFile::remove(end);
        QFile::remove(end + ".ready");
        LauncherModel &m = *openModel();
        m.play();
        ASSERT_TRUE(waitUntil([&] { return m.mode() == Mode::playing || m.mode() == Mode::failed; }, 20s));
        if (QByteArray(c.story) == "ready-twice") {
            writeFile(end + ".ready", "");
            ASSERT_TRUE(waitUntil([&] { return journal->entries.size() >= 8; }, 20s)) << journal->entries.join('\n').toStdString();
            writeFile(end, "");
        }
        if (QByteArray(c.story) == "") { // the session runs until something ends it
            ASSERT_TRUE(waitUntil([&] { return journal->entries.size() >= c.started.size(); }, 20s));
        }
        if (c.end)
            c.end(m);
        ASSERT_TRUE(waitUntil([&] { return !m.isGameRunning(); }, 20s));
        // The runtime's last events may still be on their way.
        waitUntil([&] { return roundsAfter(journal->entries, c.started.size()).size() >= c.stopRounds; }, 20s);

        const QStringList entries = journal->entries;
        EXPECT_EQ(entries.mid(0, c.started.size()), c.started) << entries.join('\n').toStdString();
        const QList<QStringList> rounds = roundsAfter(entries, c.started.size());
        EXPECT_GE(rounds.size(), c.stopRounds) << entries.join('\n').toStdString();
        for (const QStringList &round : rounds)
            EXPECT_EQ(round, stopRound) << "every stop names all four services in order";
    }
}

TEST_F(AssistanceTest, SwitchingRuntimesAndResettingStopEveryServiceAndANativeSessionStartsNone)
{
    defaults->setValue(ExperimentalFeatures::nativeIPadRuntimeDefaultsKey, true);
    LauncherModel &m = *openModel();

    m.selectRuntime(GameRuntimeKind::nativeIPadExperimental);
    ASSERT_EQ(m.selectedRuntimeKind(), GameRuntimeKind::nativeIPadExperimental);
    EXPECT_EQ(journal->entries, stopRound) << "idle, yet every service is told to stop";
    m.refreshHotkeyStatus(); // as the window does whenever it becomes active
    EXPECT_EQ(m.hotkeyStatus(), LauncherHotkeyStatus::ready);
    m.requestInputPermissions();
    EXPECT_EQ(hotkeys->requests, 0) << "the native runtime asks for no keyboard permission";

    journal->entries.clear();
    m.play(); // no iPad application is chosen: nothing can start
    EXPECT_FALSE(m.isGameRunning());
    EXPECT_EQ(journal->entries, QStringList());

    m.selectRuntime(GameRuntimeKind::androidEmulator);
    EXPECT_EQ(journal->entries, stopRound);
    EXPECT_EQ(m.hotkeyStatus(), LauncherHotkeyStatus::permissionRequired);

    journal->entries.clear();
    m.reset();
    EXPECT_EQ(m.mode(), Mode::needsInstall);
    EXPECT_EQ(journal->entries, stopRound);
}

TEST_F(AssistanceTest, TheBridgesReportsAndThePermissionRequestDecideTheHotkeyStatus)
{
    LauncherModel &m = *openModel();
    ASSERT_TRUE(hotkeys->report) << "the model subscribes at start-up";
    EXPECT_EQ(m.hotkeyStatus(), LauncherHotkeyStatus::permissionRequired);

    struct Report {
        bool trusted, active, failed;
        LauncherHotkeyStatus expected;
    };
    const Report reports[] = {
        {false, true, false, LauncherHotkeyStatus::active}, // an active tap wins without trust
        {false, false, true, LauncherHotkeyStatus::permissionRequired},
        {true, false, true, LauncherHotkeyStatus::unavailable},
        {true, false, false, LauncherHotkeyStatus::ready},
        {true, true, false, LauncherHotkeyStatus::active},
    };
    for (const Report &r : reports) {
        hotkeys->trusted = r.trusted;
        hotkeys->report(r.active, r.failed);
        EXPECT_EQ(m.hotkeyStatus(), r.expected) << r.trusted << r.active << r.failed;
    }

    // A permission granted on request shows at once; the last report's flags still count.
    hotkeys->report(false, false);
    hotkeys->trusted = false;
    m.refreshHotkeyStatus();
    EXPECT_EQ(m.hotkeyStatus(), LauncherHotkeyStatus::permissionRequired);
    m.requestInputPermissions();
    EXPECT_EQ(hotkeys->requests, 1);
    EXPECT_EQ(m.hotkeyStatus(), LauncherHotkeyStatus::ready);

    // A report after the model is gone reaches nothing.
    const auto report = hotkeys->report;
    model.reset();
    report(true, false);
}

TEST_F(AssistanceTest, ThePlayersKeysReachTheBridgeAndTheSummaryAndStayPutDuringASession)
{
    const std::uint16_t keyR = 0x0F;
    EXPECT_EQ(model->bindHotkey("reroll", keyR), "");
    EXPECT_EQ(model->turnOffHotkey("togglePlayersAndDamage"), "");
    EXPECT_EQ(model->bindHotkey("shop", 0x35), "Escape is kept for the window and the system; choose another key.");
    EXPECT_EQ(model->bindHotkey("buyXP", keyR), "R already triggers reroll.");
    EXPECT_EQ(model->bindHotkey("jump", 0x00), "There is no hotkey action named \"jump\".");
    // The settings show what a key types on the player's layout.
    EXPECT_EQ(model->bindHotkey("sellUnit", 0x00), "");
    EXPECT_EQ(model->hotkeyBindings().value(3).toMap().value("keyName"), "Q");
    EXPECT_EQ(model->hotkeyBindings().value(1).toMap().value("keyName"), "R");
    EXPECT_EQ(model->hotkeyBindings().value(5).toMap().value("key"), QVariant());
    EXPECT_EQ(model->bindHotkey("sellUnit", 0x0E), "");
    defaults->sync();
    EXPECT_TRUE(defaults->contains("hotkeys.keymap.v1"));

    // The next start reads the same keys back.
    LauncherModel &m = *openModel();
    const QString summary = "Space \u2014 shop  \u2022  R \u2014 reroll  \u2022  F \u2014 XP  \u2022  E \u2014 sell unit under "
                            "cursor  \u2022  Tab \u2014 items/traits  \u2022  Control + Fn + F \u2014 fill window.";
    EXPECT_EQ(m.hotkeySummary(), summary);
    m.play();
    ASSERT_TRUE(waitUntil([&] { return m.mode() == Mode::playing; }, 20s));
    EXPECT_EQ(m.detail(), summary);
    ASSERT_TRUE(waitUntil([&] { return hotkeys->keymap.has_value(); }, 20s));
    EXPECT_EQ(hotkeys->keymap->action(keyR), BridgeAction::reroll);
    EXPECT_EQ(hotkeys->keymap->key(BridgeAction::togglePlayersAndDamage), std::nullopt);

    const QString locked = "Hotkeys can be changed while the game is not running.";
    EXPECT_EQ(m.bindHotkey("reroll", 0x02), locked);
    EXPECT_EQ(m.turnOffHotkey("shop"), locked);
    EXPECT_EQ(m.restoreDefaultHotkeys(), locked);
    EXPECT_EQ(m.hotkeySummary(), summary);

    m.stopGame();
    ASSERT_TRUE(waitUntil([&] { return m.mode() == Mode::ready && !m.isGameRunning(); }, 20s));
    EXPECT_EQ(m.restoreDefaultHotkeys(), "");
    EXPECT_TRUE(m.hotkeyKeymap().isDefault());
    defaults->sync();
    EXPECT_FALSE(defaults->contains("hotkeys.keymap.v1"));
}

TEST_F(AssistanceTest, AStoredKeymapThatCannotBeUsedGivesTheDefaultKeysAndOneLogLine)
{
    defaults->setValue("hotkeys.keymap.v1", R"({"version":1,"keys":{"shop":2}})");
    LauncherModel &m = *openModel();
    EXPECT_TRUE(m.hotkeyKeymap().isDefault());
    const QString log = QString::fromUtf8(readFile(m.paths().launcherLog()));
    EXPECT_EQ(log.count("Hotkeys: the saved keys are not used (the default key of reroll is taken)"), 1) << log.toStdString();
    // Nothing is written until the player changes a key.
    EXPECT_EQ(defaults->value("hotkeys.keymap.v1").toString(), R"({"version":1,"keys":{"shop":2}})");
}
