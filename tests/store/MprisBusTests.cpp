// The MPRIS player on a private session bus of its own, driven by playerctl
// as a real client.
#include "StoreFixture.h"

#include "platform/MainThread.h"
#include "store/MprisMediaSession.h"
#include "support/PrivateSessionBus.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QProcess>
#include <QStandardPaths>

#include <atomic>
#include <memory>
#include <thread>

namespace vantuli::test {
namespace {

using State = RadioStore::State;

// A playerctl process; the event loop keeps running while it talks to the player.
class Playerctl {
public:
    // Starts playerctl with "-p vantuli" put before the caller's arguments, so every command goes
    // to that one player; waits up to ten seconds for the process to start.
    explicit Playerctl(const QStringList &arguments)
    {
        process_.start(QStringLiteral("playerctl"), QStringList{QStringLiteral("-p"), QStringLiteral("vantuli")} + arguments);
        process_.waitForStarted(10000);
    }
    // A process started with --follow never ends on its own, so it is killed and reaped here
    // rather than left running after the test.
    ~Playerctl()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

    // Waits for the end; answers the trimmed standard output.
    QString finish()
    {
        // Polls until the process has exited, for at most thirty seconds; the output is read only
        // after that, so a one-shot command's whole answer is returned.
        waitUntil([this] { return process_.state() == QProcess::NotRunning; }, std::chrono::seconds(30));
        return output().trimmed();
    }
    // Everything written so far.
    QString output()
    {
        // Adds whatever arrived since the last call to the stored text, so repeated looks at a
        // --follow process see every line printed so far, not only the newest chunk.
        output_ += QString::fromUtf8(process_.readAllStandardOutput());
        return output_;
    }

private:
    QProcess process_;
    QString output_;
};

// One-shot form: the temporary Playerctl runs to its end and is destroyed with the full
// expression, killing it if the wait timed out.
QString playerctl(const QStringList &arguments)
{
    return Playerctl(arguments).finish();
}

// Counts the PlaybackStatus changes the player announces.
class Announcements : public QObject {
    Q_OBJECT
public:
    // Reset to zero by the flood test before each flood, so it counts one flood's announcements.
    int playbackStatus = 0;
public slots:
    void changed(const QString &, const QVariantMap &changed, const QStringList &)
    {
        // The bool adds 1 only when the changed map names PlaybackStatus; changes to other
        // properties add 0.
        playbackStatus += changed.contains(QStringLiteral("PlaybackStatus"));
    }
};

// Asks the main thread for answers from another thread every few
// milliseconds without waiting for them, and notes the order in which they
// are answered.
class Asks {
public:
    // Only the worker thread increments posted_, so the asks it posts are numbered 0, 1, 2, … in
    // the order they are posted.
    Asks()
        : thread_([this] {
              while (!done_) {
                  const int ask = posted_.load();
                  // The task holds its own copy of the shared_ptr, so the vector stays alive even
                  // if this Asks is destroyed before the main thread runs the task.
                  MainThread::post([answered = answered_, ask] { answered->push_back(ask); });
                  ++posted_;
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          })
    {
    }
    // Joining here keeps an early return from destroying a joinable std::thread, which would call
    // std::terminate.
    ~Asks() { finish(); }

    int posted() const { return posted_; }
    // Main thread only.
    size_t answered() const { return answered_->size(); }
    // Stops asking, answers what is left; true when every ask was answered
    // once, in the order asked.
    bool finish()
    {
        // The guard lets finish run twice, once from the test and again from the destructor.
        if (thread_.joinable()) {
            done_ = true;
            thread_.join();
        }
        // For example, answers 0,1,2 pass, but 0,2,1 fails at index 1. The final size check fails
        // a run whose wait timed out with asks still unanswered.
        waitUntil([this] { return answered_->size() >= size_t(posted_.load()); }, std::chrono::seconds(60));
        for (size_t i = 0; i < answered_->size(); ++i)
            if ((*answered_)[i] != int(i))
                return false;
        return answered_->size() == size_t(posted_.load());
    }

private:
    std::atomic<bool> done_{false};
    std::atomic<int> posted_{0};
    // Shared with the posted answers, which may outlive a failed test.
    std::shared_ptr<std::vector<int>> answered_ = std::make_shared<std::vector<int>>();
    // Declared last so it is constructed after done_, posted_ and answered_, which its lambda
    // starts using at once.
    std::thread thread_;
};

class MprisTest : public StoreFixture {
protected:
    void SetUp() override
    {
        if (!PrivateSessionBus::available)
            GTEST_SKIP() << "no dbus-daemon for a private session bus";
        if (QStandardPaths::findExecutable(QStringLiteral("playerctl")).isEmpty())
            GTEST_SKIP() << "playerctl is not installed";
        StoreFixture::SetUp();
    }

    // Whether the store is in `state`; a start that follows another soon
    // waits a short time, which passes with each look.
    bool heldFor(State state)
    {
        // Each poll moves the fixture's timers on by 1, so a delayed start comes due within a few
        // polls of waitUntil.
        timers->advance(1);
        return store->state() == state;
    }

    // Replaces the fixture's media session with MediaSession::makeDefault(), so commands reach the
    // store over the private bus; any earlier store is replaced.
    RadioStore &makeOnBus()
    {
        RadioStore::Dependencies d = dependencies();
        d.mediaSession = MediaSession::makeDefault();
        store = std::make_unique<RadioStore>(std::move(d));
        return *store;
    }
};

TEST_F(MprisTest, PlayerctlPlaysShowsTheStationAndStops)
{
    makeOnBus();
    // Before any command, the player reports Stopped.
    EXPECT_EQ(playerctl({QStringLiteral("status")}), QStringLiteral("Stopped"));

    playerctl({QStringLiteral("play")});
    // The play command runs once the main thread reaches it, so the test polls until a stream
    // script appears.
    ASSERT_TRUE(waitUntil([this] { return !farm.scripts.empty(); }));
    const Station station = *store->current();
    EXPECT_EQ(station, *store->selected());
    // Reports the last stream as playing; settle lets the store reach Playing.
    farm.last().playing();
    farm.settle();
    ASSERT_EQ(store->state(), State::Playing);

    EXPECT_EQ(playerctl({QStringLiteral("status")}), QStringLiteral("Playing"));
    EXPECT_EQ(playerctl({QStringLiteral("metadata"), QStringLiteral("xesam:title")}), station.name);
    EXPECT_EQ(playerctl({QStringLiteral("metadata"), QStringLiteral("xesam:artist")}), QStringLiteral("China"));
    // playerctl quotes object paths.
    EXPECT_EQ(playerctl({QStringLiteral("metadata"), QStringLiteral("mpris:trackid")}),
              QStringLiteral("'/app/vantuli/track/Station_20zh1'"));
    // The test expects a live station to report no length, so playerctl prints nothing.
    EXPECT_TRUE(playerctl({QStringLiteral("metadata"), QStringLiteral("mpris:length")}).isEmpty());

    playerctl({QStringLiteral("play-pause")});
    // Toggling while playing stops.
    ASSERT_TRUE(waitUntil([this] { return heldFor(State::Stopped); }));
    EXPECT_EQ(playerctl({QStringLiteral("status")}), QStringLiteral("Stopped"));

    // Stop counts as pause.
    playerctl({QStringLiteral("play-pause")});
    // Toggling again starts the station once more. Because this start follows the first one soon,
    // heldFor's timer steps let the waiting start come due.
    ASSERT_TRUE(waitUntil([this] { return heldFor(State::Connecting); }));
    playerctl({QStringLiteral("stop")});
    ASSERT_TRUE(waitUntil([this] { return heldFor(State::Stopped); }));
}

// A client on the bus that sends media commands by the ten thousand without
// waiting for answers: the commands fold into a few state changes, announced
// on the bus a few times, with at most two starts, and the main thread's
// other work keeps its turn among them: what was asked of it before the
// client's last call is answered, in order, before that call's reply.
TEST_F(MprisTest, AFloodOfCommandsCostsAFewChanges)
{
    makeOnBus();
    // A second connection with its own name, so the calls come from a client other than the
    // player's own connection; it is dropped by that name at the end.
    QDBusConnection client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("flood"));
    ASSERT_TRUE(client.isConnected());
    Announcements announcements;
    ASSERT_TRUE(client.connect(QString::fromLatin1(MprisMediaSession::serviceName),
                               QString::fromLatin1(MprisMediaSession::objectPath),
                               QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
                               &announcements, SLOT(changed(QString, QVariantMap, QStringList))));
    const auto call = [](const char *method) {
        return QDBusMessage::createMethodCall(QString::fromLatin1(MprisMediaSession::serviceName),
                                              QString::fromLatin1(MprisMediaSession::objectPath),
                                              QString::fromLatin1(MprisMediaSession::playerInterface),
                                              QString::fromLatin1(method));
    };
    struct Flood {
        const char *what;
        std::vector<const char *> methods;
        int repeats;
        State end;
    };
    // An even number of toggles from Stopped nets to nothing and an odd number to one start. Each
    // paired flood ends on the pair's second method.
    const Flood floods[] = {
        {"PlayPause, an even number of times", {"PlayPause"}, 10000, State::Stopped},
        {"PlayPause, an odd number of times", {"PlayPause"}, 10001, State::Connecting},
        {"Pause then Play", {"Pause", "Play"}, 5000, State::Connecting},
        {"Play then Stop", {"Play", "Stop"}, 5000, State::Stopped},
    };
    for (const Flood &flood : floods) {
        // The store is reused across floods, so the starts are counted from this flood's starting
        // point.
        const size_t before = farm.scripts.size();
        announcements.playbackStatus = 0;
        Asks asks;
        std::atomic<bool> sent{false};
        // send() does not wait for replies, so ten thousand or more calls are queued while the
        // main loop keeps running inside waitUntil.
        std::thread sender([&] {
            for (int i = 0; i < flood.repeats; ++i)
                for (const char *method : flood.methods)
                    client.send(call(method));
            sent = true;
        });
        EXPECT_TRUE(waitUntil([&] { return sent.load() && asks.posted() > 0; }, std::chrono::seconds(60)))
            << flood.what;
        sender.join();
        // Calls from one connection are answered in order: once this one is,
        // every command has reached the store.
        QDBusMessage status = QDBusMessage::createMethodCall(
            QString::fromLatin1(MprisMediaSession::serviceName), QString::fromLatin1(MprisMediaSession::objectPath),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        status << QString::fromLatin1(MprisMediaSession::playerInterface) << QStringLiteral("PlaybackStatus");
        // Only asks posted before the Get call is sent are required to be answered before its
        // reply.
        const int askedBefore = asks.posted();
        std::optional<size_t> answeredBefore; // asks answered when the reply came
        QDBusPendingCallWatcher answered(client.asyncCall(status, 60000));
        // Runs on the main thread when the reply is handled, recording how many asks had been
        // answered by then.
        QObject::connect(&answered, &QDBusPendingCallWatcher::finished, [&] { answeredBefore = asks.answered(); });
        EXPECT_TRUE(waitUntil([&] { return answeredBefore.has_value(); }, std::chrono::seconds(60))) << flood.what;
        EXPECT_FALSE(answered.isError()) << flood.what;
        EXPECT_GE(answeredBefore.value_or(0), size_t(askedBefore)) << flood.what;
        EXPECT_TRUE(asks.finish()) << flood.what;
        // Settle, then advance ten so any start that is waiting comes due, then settle again
        // before reading the end state.
        farm.settle();
        timers->advance(10);
        farm.settle();
        EXPECT_EQ(store->state(), flood.end) << flood.what;
        EXPECT_LE(farm.scripts.size() - before, 2u) << flood.what;
        EXPECT_LE(announcements.playbackStatus, 6) << flood.what;
        // Stop and advance so the next flood begins from Stopped with no hold pending.
        store->stop(false);
        timers->advance(10);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("flood"));
}

TEST_F(MprisTest, EveryChangeIsAnnouncedToAFollowingClient)
{
    // The session is used directly, without a store.
    auto session = std::make_shared<MprisMediaSession>();
    ASSERT_TRUE(session->registered());
    // With --follow, playerctl keeps running and prints each status change; output() accumulates
    // those lines.
    Playerctl status({QStringLiteral("--follow"), QStringLiteral("status")});
    ASSERT_TRUE(waitUntil([&] { return status.output().contains(QStringLiteral("Stopped")); }));

    session->setNowPlaying(MediaSession::NowPlaying{QStringLiteral("Radio Zürich"), QStringLiteral("Zürich"), true,
                                                    1.0, std::nullopt});
    session->setPlaybackState(MediaSession::PlaybackState::Playing);
    EXPECT_TRUE(waitUntil([&] { return status.output().contains(QStringLiteral("Playing")); }));

    // This follower starts after Playing, so it first prints the current title and then each new
    // one.
    Playerctl title({QStringLiteral("--follow"), QStringLiteral("metadata"), QStringLiteral("xesam:title")});
    EXPECT_TRUE(waitUntil([&] { return title.output().contains(QStringLiteral("Radio Zürich")); }));
    session->setNowPlaying(MediaSession::NowPlaying{QStringLiteral("FIP"), QStringLiteral("Paris"), true, 1.0,
                                                    QStringLiteral("file:///tmp/cover.png")});
    EXPECT_TRUE(waitUntil([&] { return title.output().contains(QStringLiteral("FIP")); }));
    EXPECT_EQ(playerctl({QStringLiteral("metadata"), QStringLiteral("mpris:artUrl")}),
              QStringLiteral("file:///tmp/cover.png"));
}

TEST_F(MprisTest, APlayerStartedWhileTheNameIsHeldTakesItOverWhenItIsFreed)
{
    // Another connection holds the name, as an instance that is still quitting does.
    QDBusConnection holder = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("holder"));
    const QString name = QString::fromLatin1(MprisMediaSession::serviceName);
    // The holder takes the name first, so the new session has to wait for it.
    ASSERT_TRUE(holder.registerService(name));

    auto session = std::make_shared<MprisMediaSession>();
    ASSERT_TRUE(session->registered());
    session->setPlaybackState(MediaSession::PlaybackState::Playing);
    // While the name is held, the bus still gives it to the holder.
    EXPECT_EQ(QDBusConnection::sessionBus().interface()->serviceOwner(name).value(), holder.baseService());

    holder.unregisterService(name);
    QDBusConnection::disconnectFromBus(QStringLiteral("holder"));
    // Once the holder releases the name and disconnects, the name passes to the default session
    // connection; the test polls until it does.
    ASSERT_TRUE(waitUntil([&] {
        return QDBusConnection::sessionBus().interface()->serviceOwner(name).value() ==
               QDBusConnection::sessionBus().baseService();
    }));
    // The state set while the name was held is the one reported after the takeover.
    EXPECT_EQ(playerctl({QStringLiteral("status")}), QStringLiteral("Playing"));
}

TEST_F(MprisTest, WithoutABusThereIsNoPlayerAndNoError)
{
    const QDBusConnection nowhere =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/vantuli-bus"), QStringLiteral("nowhere"));
    // Connecting to a socket path that does not exist leaves the connection unconnected.
    ASSERT_FALSE(nowhere.isConnected());
    MprisMediaSession session(nowhere);
    EXPECT_FALSE(session.registered());
    int plays = 0;
    session.addTarget(MediaSession::Command::Play, [&plays] { ++plays; });
    session.setNowPlaying(MediaSession::NowPlaying{QStringLiteral("FIP"), QString(), true, 1.0, std::nullopt});
    session.setPlaybackState(MediaSession::PlaybackState::Playing);
    // Without a bus, perform still calls the local target.
    session.perform(MediaSession::Command::Play);
    EXPECT_EQ(plays, 1);
    EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QString::fromLatin1(MprisMediaSession::serviceName)));
}

TEST(MprisTrackPath, IsAValidObjectPathForAnyTitle)
{
    for (const QString &title : {QStringLiteral("BBC World Service"), QStringLiteral("Radio Zürich"),
                                 QStringLiteral("电台"), QString(), QStringLiteral("a/b_c.d")}) {
        const QString path = MprisMediaSession::trackPath(title);
        // QDBusObjectPath clears a path it finds invalid, so equality means the path is valid.
        EXPECT_TRUE(QDBusObjectPath(path).path() == path) << path.toStdString();
        const QString element = path.section(QLatin1Char('/'), -1);
        EXPECT_FALSE(element.isEmpty());
        // Each element may hold only ASCII letters, digits and underscores.
        for (QChar c : element)
            EXPECT_TRUE((c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('_')) << path.toStdString();
    }
    // A space and an underscore must not produce the same path.
    EXPECT_NE(MprisMediaSession::trackPath(QStringLiteral("a b")), MprisMediaSession::trackPath(QStringLiteral("a_b")));
}

} // namespace
} // namespace vantuli::test

#include "MprisBusTests.moc"
