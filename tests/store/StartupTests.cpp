/*
 * Tests of how RadioStore starts up and shuts down. They cover moving legacy settings keys into
 * the listening archive, recovering from damaged archive rows, reading and clamping stored
 * settings, choosing the first station, surviving a bad catalog, and ending runs without blocking
 * the main thread. The StartupTest helpers write legacy keys, check that they are gone, and give
 * each test a fresh archive file. A test prepares settings or an archive, calls make() to build
 * the store, and asserts on it. It then often releases the store and reopens the archive file to
 * see what was written to disk.
 */
#include "StoreFixture.h"
#include "platform/QSettingsStore.h"

#include "support/Responsiveness.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QSettings>

#include <csignal>

namespace vantuli::test {
namespace {

using State = RadioStore::State;
using Failures = RadioStore::Failures;

// Encodes records through JsonCoding into the JSON array text that the legacy "listeningHistory"
// key is given below.
QByteArray historyData(const std::vector<ListeningRecord> &records)
{
    return QJsonDocument(JsonCoding<std::vector<ListeningRecord>>::encode(records).toArray()).toJson();
}

// Encodes failures through JsonCoding into the JSON object text that the legacy "stationFailures"
// key is given below.
QByteArray failureData(const Failures &failures)
{
    return QJsonDocument(JsonCoding<Failures>::encode(failures).toObject()).toJson();
}

// The default lastPlayed is 1.7e9 seconds since 1970; passing std::nullopt builds a record that
// was never played.
ListeningRecord record(const QString &id, qint64 visits, std::optional<Date> lastPlayed = Date{1.7e9})
{
    return ListeningRecord{id, lastPlayed, visits};
}

// Keeps the records' order, so a comparison against a QStringList checks both which stations are
// present and their order.
QStringList ids(const std::vector<ListeningRecord> &records)
{
    QStringList result;
    for (const auto &r : records)
        result.append(r.stationID);
    return result;
}

class StartupTest : public StoreFixture {
protected:
    // Writes only the non-empty parts, so an empty argument leaves that key absent rather than
    // stored empty.
    void putLegacy(const std::vector<ListeningRecord> &history, const QStringList &recent, const Failures &failures)
    {
        if (!history.empty())
            settings->setValue(QStringLiteral("listeningHistory"), historyData(history));
        if (!recent.isEmpty())
            settings->setValue(QStringLiteral("recent"), recent);
        if (!failures.empty())
            settings->setValue(QStringLiteral("stationFailures"), failureData(failures));
    }

    // True only when none of the three legacy keys remains.
    bool legacyKeysGone() const
    {
        return !settings->contains(QStringLiteral("listeningHistory")) && !settings->contains(QStringLiteral("recent"))
            && !settings->contains(QStringLiteral("stationFailures"));
    }

    // Each call sets archivePath to a new file (archive-1, archive-2, …), so the next make() opens
    // an archive with no rows left from an earlier loop pass.
    QString archiveFile()
    {
        archivePath = temporaryFolder() + QStringLiteral("/archive-%1.sqlite3").arg(++files_);
        return *archivePath;
    }

private:
    int files_ = 0;
};

// With no archive rows, the legacy history and failures are taken in and the legacy keys are
// deleted. Reopening the file then shows both saved under the "recent" and "failures" rows.
TEST_F(StartupTest, LegacyHistoryMovesIntoAnArchiveWithoutRows)
{
    putLegacy({record(QStringLiteral("en1"), 3)}, {QStringLiteral("zh1")},
              {{QStringLiteral("fr1"), StationFailure{QStringLiteral("https://radio.example.org/fr1"), Date{5}}}});
    const QString file = archiveFile();
    make();
    EXPECT_EQ(ids(store->history()), QStringList{QStringLiteral("en1")}); // "recent" is ignored
    EXPECT_EQ(store->history()[0].visits, 3);
    EXPECT_TRUE(store->failures().contains(QStringLiteral("fr1")));
    EXPECT_TRUE(legacyKeysGone());
    EXPECT_FALSE(store->archiveFailed());
    // The store is released first so that the check below reads what reached the file, not what
    // the store holds in memory.
    store.reset();

    ListeningArchive reopened(file);
    const auto saved = reopened.state<std::vector<ListeningRecord>>(QStringLiteral("recent"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(ids(*saved), QStringList{QStringLiteral("en1")});
    EXPECT_TRUE(reopened.state<Failures>(QStringLiteral("failures"))->contains(QStringLiteral("fr1")));
}

// Rows already in the archive take precedence over legacy keys, but the legacy keys are still
// removed.
TEST_F(StartupTest, ArchiveRowsWinOverLegacySettings)
{
    const QString file = archiveFile();
    {
        ListeningArchive archive(file);
        archive.save(std::vector<ListeningRecord>{record(QStringLiteral("fr1"), 7)}, QStringLiteral("recent"));
        // An empty failure set still counts as a stored row, so the legacy zh1 failure is dropped
        // and failures() stays empty.
        archive.save(Failures{}, QStringLiteral("failures"));
    }
    putLegacy({record(QStringLiteral("en1"), 3)}, {},
              {{QStringLiteral("zh1"), StationFailure{QStringLiteral("https://radio.example.org/zh1"), Date{5}}}});
    make();
    EXPECT_EQ(ids(store->history()), QStringList{QStringLiteral("fr1")});
    EXPECT_TRUE(store->failures().empty());
    EXPECT_TRUE(legacyKeysGone());
    EXPECT_EQ(store->selected()->id, QStringLiteral("fr1")); // the newest listened station
}

TEST_F(StartupTest, ALegacyRecentListBecomesRecordsInOrder)
{
    // Only the legacy "recent" list is present. Each id becomes a record with visits 1 and no
    // lastPlayed, in the list's order.
    putLegacy({}, {QStringLiteral("en1"), QStringLiteral("zh1")}, {});
    make(); // in-memory archive: the keys are removed all the same
    ASSERT_EQ(store->history().size(), 2u);
    EXPECT_EQ(ids(store->history()), (QStringList{QStringLiteral("en1"), QStringLiteral("zh1")}));
    for (const auto &r : store->history()) {
        EXPECT_EQ(r.visits, 1);
        EXPECT_FALSE(r.lastPlayed);
    }
    EXPECT_TRUE(legacyKeysGone());
    EXPECT_TRUE(store->archive());
    EXPECT_EQ(store->recent(), (QStringList{QStringLiteral("en1"), QStringLiteral("zh1")}));
}

// Raw SQL writes put undecodable text in both rows: "recent" is not JSON, and "failures" is an
// array where an object is expected. The store flags archiveFailed and falls back to the legacy
// history for the lost row. It leaves the other tables alone and rewrites both rows with what it
// now holds.
TEST_F(StartupTest, AnUndecodableRowCostsOnlyThatRow)
{
    const QString file = archiveFile();
    {
        ListeningArchive archive(file);
        archive.write(QStringLiteral("INSERT OR REPLACE INTO local_state(key,value) VALUES(?,?)"),
                      {ListeningArchive::Value::text(QStringLiteral("recent")),
                       ListeningArchive::Value::text(QStringLiteral("{not json"))});
        archive.write(QStringLiteral("INSERT OR REPLACE INTO local_state(key,value) VALUES(?,?)"),
                      {ListeningArchive::Value::text(QStringLiteral("failures")),
                       ListeningArchive::Value::text(QStringLiteral("[1, 2]"))});
        // The session begun here is what sessions() must still count after the damaged rows are
        // handled.
        archive.begin(QStringLiteral("zh1"), QStringLiteral("Kept"), 0, Date{100});
    }
    putLegacy({record(QStringLiteral("en1"), 2)}, {}, {});
    make();
    ASSERT_TRUE(store->archive());
    EXPECT_TRUE(store->archiveFailed());
    EXPECT_EQ(ids(store->history()), QStringList{QStringLiteral("en1")});
    EXPECT_EQ(sessions().size(), 1u); // the rest of the archive is still there
    store.reset();

    ListeningArchive reopened(file);
    EXPECT_EQ(ids(*reopened.state<std::vector<ListeningRecord>>(QStringLiteral("recent"))),
              QStringList{QStringLiteral("en1")});
    // The bad failures row has been replaced by an empty set.
    EXPECT_TRUE(reopened.state<Failures>(QStringLiteral("failures"))->empty());
}

// A partly damaged row keeps every record that still decodes, and its raw
// text under a key of its own; the same goes for the schedule setting.
TEST_F(StartupTest, APartlyDamagedRowKeepsItsGoodRecordsAndARawCopy)
{
    // These are two records without brackets so they can be spliced. good.left(31) is exactly the
    // first record and its comma, `{"stationID":"fr1","visits":2},`, and good.mid(31) is the
    // second record.
    const QByteArray good = R"({"stationID":"fr1","visits":2},{"stationID":"en1","lastPlayed":5,"visits":1})";
    // Only zh1 is complete. en1 has a numeric url and no date, and fr1 is a string, so exactly one
    // failure survives.
    const QByteArray failures =
        R"({"zh1":{"url":"https://radio.example.org/zh1","date":5},"en1":{"url":7},"fr1":"x"})";
    // The middle entry has no stationID, minute or workdaysOnly and has hour 99. It is dropped,
    // and the two valid entries remain, zh1 second.
    const QByteArray schedule = R"([{"id":"00000000-0000-0000-0000-000000000001","stationID":"fr1","hour":7,)"
                                R"("minute":5,"workdaysOnly":false},{"id":"x","hour":99},)"
                                R"({"id":"00000000-0000-0000-0000-000000000002","stationID":"zh1","hour":8,)"
                                R"("minute":0,"workdaysOnly":true}])";
    // The schedule lives in settings, not in the archive, and it is set once so both loop passes
    // read the same damaged text.
    settings->setValue(QStringLiteral("schedule"), schedule);
    // First pass: a record with a text visits value and no stationID sits between the good ones.
    // Second pass: a truncated object at the end makes the whole text invalid JSON. Both must
    // still yield fr1 then en1.
    for (const QByteArray &recent : {"[" + good.left(31) + R"({"visits":"many"},)" + good.mid(31) + "]",
                                     "[" + good + R"(,{"stationID":"zh)"}) {
        SCOPED_TRACE(recent.toStdString());
        const QString file = archiveFile();
        {
            ListeningArchive archive(file);
            // saveText stores the bytes without encoding, so the damaged text reaches the row
            // exactly as written.
            archive.saveText(QStringLiteral("recent"), recent);
            archive.saveText(QStringLiteral("failures"), failures);
        }
        make();
        EXPECT_TRUE(store->archiveFailed());
        EXPECT_EQ(ids(store->history()), (QStringList{QStringLiteral("fr1"), QStringLiteral("en1")}));
        EXPECT_EQ(store->failures().size(), 1u);
        EXPECT_TRUE(store->failures().contains(QStringLiteral("zh1")));
        ASSERT_EQ(store->schedule().size(), 2u);
        EXPECT_EQ(store->schedule()[1].stationID, QStringLiteral("zh1"));
        store.reset();

        ListeningArchive reopened(file);
        // The original damaged text is kept unchanged under a ".damaged" key, while the plain key
        // is rewritten with the salvaged records.
        EXPECT_EQ(reopened.stateText(QStringLiteral("recent.damaged")), recent);
        EXPECT_EQ(reopened.stateText(QStringLiteral("failures.damaged")), failures);
        EXPECT_EQ(ids(*reopened.state<std::vector<ListeningRecord>>(QStringLiteral("recent"))),
                  (QStringList{QStringLiteral("fr1"), QStringLiteral("en1")}));
    }
}

TEST_F(StartupTest, AnArchiveThatCannotOpenKeepsTheLegacyKeys)
{
    // The folder does not exist, so the archive cannot be opened. The legacy keys stay because
    // nothing has taken their contents, and the history is still read from them.
    archivePath = temporaryFolder() + QStringLiteral("/no/such/folder/archive.sqlite3");
    putLegacy({record(QStringLiteral("en1"), 2)}, {QStringLiteral("zh1")}, {});
    make();
    EXPECT_FALSE(store->archive());
    EXPECT_TRUE(store->archiveFailed());
    EXPECT_EQ(ids(store->history()), QStringList{QStringLiteral("en1")});
    EXPECT_TRUE(settings->contains(QStringLiteral("listeningHistory")));
    EXPECT_TRUE(settings->contains(QStringLiteral("recent")));
}

// A real QSettingsStore reads a hand-written ini file. captions=false is honoured. volume=nan
// falls back to 0.65. language=ben is replaced by "station". The comma-separated favorites must
// come back as two ids in order.
TEST_F(StartupTest, SettingsAreReadThroughAFreshQSettings)
{
    const QString file = temporaryFolder() + QStringLiteral("/settings.ini");
    {
        QFile ini(file);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[General]\ncaptions=false\nvolume=nan\nlanguage=ben\nfavorites=en1, zh1\n");
    }
    RadioStore::Dependencies d = dependencies();
    d.defaults = std::make_shared<QSettingsStore>(file);
    store = std::make_unique<RadioStore>(std::move(d));
    EXPECT_FALSE(store->captionsOn());
    EXPECT_EQ(store->volume(), 0.65);
    EXPECT_EQ(store->language(), QStringLiteral("station"));
    EXPECT_EQ(store->favoriteOrder(), (QStringList{QStringLiteral("en1"), QStringLiteral("zh1")}));
    EXPECT_TRUE(store->favorites().contains(QStringLiteral("zh1")));

    store->setVolume(0.4);
    store.reset();
    // A separate QSettings opened after the store is released shows the replaced language and the
    // new volume on disk.
    QSettings fresh(file, QSettings::IniFormat);
    EXPECT_EQ(fresh.value(QStringLiteral("language")).toString(), QStringLiteral("station")); // written back
    EXPECT_DOUBLE_EQ(fresh.value(QStringLiteral("volume")).toDouble(), 0.4);
}

// A missing, non-numeric or infinite volume falls back to 0.65. Out-of-range values are clamped,
// so 3.5 gives 1.0 and -1.0 gives 0.0, while 0.2 is kept as it is.
TEST_F(StartupTest, StoredSettingsFallBackOrAreHeldInRange)
{
    struct Case {
        QVariant volume;
        double expected;
    };
    for (const Case &c : {Case{QVariant(), 0.65}, Case{QStringLiteral("loud"), 0.65}, Case{3.5, 1.0},
                          Case{-1.0, 0.0}, Case{std::numeric_limits<double>::infinity(), 0.65}, Case{0.2, 0.2}}) {
        SCOPED_TRACE(c.volume.toString().toStdString());
        // Each case gets new settings, so the previous case's volume cannot carry over.
        settings = std::make_shared<MemorySettingsStore>();
        if (c.volume.isValid())
            settings->setValue(QStringLiteral("volume"), c.volume);
        make();
        EXPECT_EQ(store->volume(), c.expected);
        store->start(find(QStringLiteral("fr1")), 0, true);
        // The first entry in volumes is the volume the stream was started with, so the clamped
        // value must reach playback as a float.
        EXPECT_FLOAT_EQ(farm.last().volumes.at(0), static_cast<float>(c.expected));
    }
    // An unreadable captions value leaves captions on. An unaccepted language is replaced by
    // "station" and written back to settings.
    settings->setValue(QStringLiteral("captions"), QStringLiteral("maybe"));
    settings->setValue(QStringLiteral("language"), QStringLiteral("bn-IN"));
    make();
    EXPECT_TRUE(store->captionsOn());
    EXPECT_EQ(store->language(), QStringLiteral("station"));
    EXPECT_EQ(settings->string(QStringLiteral("language")), QStringLiteral("station"));
}

// Selection takes the first history entry that is in the catalog and not failed. Otherwise it
// takes the first catalog station that is not failed, and nothing when all have failed. The cases
// imply the fixture's catalog starts with zh1 then en1.
TEST_F(StartupTest, InitialSelectionSkipsUnknownAndFailedStations)
{
    const auto failure = [](const QString &id) {
        return StationFailure{QStringLiteral("https://radio.example.org/") + id, Date{10}};
    };
    struct Case {
        const char *name;
        std::vector<ListeningRecord> history;
        Failures failures;
        std::optional<QString> selected;
    };
    const std::vector<Case> cases = {
        {"history first known", {record(QStringLiteral("gone"), 1), record(QStringLiteral("fr1"), 1)}, {},
         QStringLiteral("fr1")},
        {"failed history skipped", {record(QStringLiteral("fr1"), 1)}, {{QStringLiteral("fr1"), failure("fr1")}},
         QStringLiteral("zh1")},
        {"first catalog station failed", {}, {{QStringLiteral("zh1"), failure("zh1")}}, QStringLiteral("en1")},
        {"all failed",
         {},
         {{QStringLiteral("zh1"), failure("zh1")},
          {QStringLiteral("en1"), failure("en1")},
          {QStringLiteral("fr1"), failure("fr1")},
          {QStringLiteral("bn1"), failure("bn1")}},
         std::nullopt},
        {"changed address forgotten",
         {},
         {{QStringLiteral("zh1"), StationFailure{QStringLiteral("https://old.example.org/zh1"), Date{1}}},
          {QStringLiteral("gone"), failure("gone")}},
         QStringLiteral("zh1")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh settings per case keep one case's history and failures out of the next.
        settings = std::make_shared<MemorySettingsStore>();
        putLegacy(c.history, {}, c.failures);
        make();
        if (c.selected) {
            ASSERT_TRUE(store->selected());
            EXPECT_EQ(store->selected()->id, *c.selected);
        } else {
            EXPECT_FALSE(store->selected());
        }
        // Only failures that name a catalog station with the same stream URL are kept. The
        // "changed address" case therefore drops both the old-address zh1 failure and the unknown
        // "gone" one.
        for (const auto &[id, f] : store->failures()) {
            const Station *station = store->catalogStation(id);
            ASSERT_TRUE(station);
            EXPECT_EQ(station->streamUrl, f.url);
        }
    }
}

// Three bad catalogs are tried: no file at all, an entry whose id is a number, and two stations
// sharing the id "twin".
TEST_F(StartupTest, AnUnreadableCatalogLeavesAMessageAndTheRestRuns)
{
    // Two stations sharing an id: lookups by id would silently pick one of them.
    QFile twice(writeCatalog({station(QStringLiteral("a"), QStringLiteral("en")),
                              station(QStringLiteral("twin"), QStringLiteral("fr")),
                              station(QStringLiteral("twin"), QStringLiteral("de"))}));
    ASSERT_TRUE(twice.open(QIODevice::ReadOnly));
    const QByteArray duplicateIds = twice.readAll();
    for (const QByteArray &content : {QByteArray(), QByteArray("[{\"id\": 1}]"), duplicateIds}) {
        catalogPath = temporaryFolder() + QStringLiteral("/catalog-bad.json");
        // Removing the file first makes the empty case mean a missing file and stops an earlier
        // pass's file from being reused.
        QFile::remove(*catalogPath);
        if (!content.isEmpty()) {
            QFile file(*catalogPath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        // A new media session per pass makes the target count below belong to this store alone.
        media = std::make_shared<RecordingMediaSession>();
        make();
        ASSERT_TRUE(store->playbackMessage());
        // The message keeps a fixed format text with a %@ placeholder and a non-empty argument.
        // Its rendered text starts with the English sentence checked below.
        EXPECT_EQ(store->playbackMessage()->content(), QStringLiteral("目录读取失败。%@"));
        EXPECT_FALSE(store->playbackMessage()->argument().isEmpty());
        if (content == duplicateIds) {
            EXPECT_TRUE(store->playbackMessage()->argument().contains(QStringLiteral("\"twin\""))) << qPrintable(store->playbackMessage()->argument());
        }
        EXPECT_TRUE(store->playbackMessage()->text().startsWith(QStringLiteral("Couldn’t read the station catalog.")));
        EXPECT_TRUE(store->stations().empty());
        EXPECT_TRUE(store->visible().empty());
        EXPECT_FALSE(store->selected());
        EXPECT_EQ(media->targets.size(), 3u); // media keys installed all the same
    }
}

// Caption languages come from featured stations in catalog order, each once, with "de" appended
// last. The non-featured ja station is left out, and so is bn even though its station is featured.
TEST_F(StartupTest, CaptionLanguagesComeFromFeaturedStationsThenGerman)
{
    auto featured = [](const QString &id, const QString &language, const QString &group) {
        Station s = station(id, language);
        s.featuredLabel = QStringLiteral("label");
        s.featuredGroup = group;
        return s;
    };
    catalog = {featured(QStringLiteral("a"), QStringLiteral("en"), QStringLiteral("GB")),
               featured(QStringLiteral("b"), QStringLiteral("bn"), QStringLiteral("GB")),
               featured(QStringLiteral("c"), QStringLiteral("fr"), QStringLiteral("FR")),
               featured(QStringLiteral("d"), QStringLiteral("en"), QStringLiteral("FR")),
               station(QStringLiteral("e"), QStringLiteral("ja"))};
    make();
    EXPECT_EQ(store->captionLanguageCodes(),
              (QStringList{QStringLiteral("en"), QStringLiteral("fr"), QStringLiteral("de")}));
}

// However a run or the application ends, the main thread goes on at once
// while the recogniser finishes its window or the ended run's stream waits for
// its own queues; the last checkpoint is in before anything waits, and the
// application's end is announced once they let go, or once the bound has
// passed with them still held. Nothing starts from then on.
TEST_F(StartupTest, EndingARunOrTheApplicationNeverWaitsOnRecognitionOrTheStream)
{
    enum class Way { Switch, Quit, Signal, PlatformQuit };
    const struct Row {
        const char *name;
        Way way;
        bool streamEndHeld; // else the recogniser is held inside a window
        bool boundPasses;
    } rows[] = {
        {"quit while a window is recognised", Way::Quit, false, false},
        {"termination signal while a window is recognised", Way::Signal, false, false},
        {"the platform's quit while a window is recognised", Way::PlatformQuit, false, false},
        {"quit while the run's stream waits for its queues", Way::Quit, true, false},
        {"quit, the recogniser never lets go: the bound ends it", Way::Quit, false, true},
        {"another station while the run's stream waits for its queues", Way::Switch, true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A new probe per row makes callCount start at zero.
        probe = std::make_shared<CannedRecognizer::Probe>();
        Order order;
        RadioStore::Dependencies d = dependencies();
        d.handleTerminationSignals = row.way == Way::Signal;
        // Both the quit dependency and the then callback note "ended", so the order check works
        // whichever path announces the end.
        d.quit = [&] { order.note("ended"); };
        store = std::make_unique<RadioStore>(std::move(d));
        store->start(find(QStringLiteral("zh1")), 0, true);
        StreamScript &run = farm.last();
        run.playing();
        run.position(3.5);
        // Settling lets the store see playing and the 3.5-second position before anything is
        // ended.
        farm.settle();
        if (row.streamEndHeld) {
            run.holdEnd();
        } else {
            probe->hold();
            run.windows({speechWindow(0)});
            // Waiting for the first call means the recogniser is really blocked inside a window
            // when the ending begins.
            ASSERT_TRUE(waitUntil([&] { return probe->callCount() == 1; }));
        }
        auto release = [&] {
            probe->release();
            run.releaseEnd();
        };
        // Its callback notes "rescued", which never appears in an expected order, so the test
        // fails if the callback runs before rescue.cancel().
        Rescue rescue([&] {
            order.note("rescued");
            release();
        });

        const auto then = [&] { order.note("ended"); };
        // Switch starts another station, Quit calls endApplication, Signal raises SIGTERM and
        // waits for Stopped, and PlatformQuit emits aboutToQuit directly before ending.
        if (row.way == Way::Switch)
            store->start(find(QStringLiteral("fr1")), 0, true);
        else if (row.way == Way::Quit)
            store->endApplication(then);
        else if (row.way == Way::Signal)
            ASSERT_TRUE(::raise(SIGTERM) == 0 && waitUntil([&] { return store->state() == State::Stopped; }));
        else if (QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection))
            store->endApplication(then); // as the program does once its event loop is over
        // "returned" must come before "answered": the ending call has come back while the
        // recogniser or the stream end is still held.
        order.note("returned");
        EXPECT_TRUE(run.stopped);
        // After a switch, the ended zh1 run's session is at index 1. Its played time must be the
        // last position reported, 3.5 seconds.
        const auto session = sessions().at(row.way == Way::Switch ? 1 : 0);
        EXPECT_DOUBLE_EQ(session.played, 3.5);
        EXPECT_FALSE(session.interrupted);
        bool answered = false;
        // A job posted to the main thread runs while the hold is still in place, which shows the
        // event loop is not blocked.
        MainThread::post([&] {
            answered = true;
            order.note("answered");
        });
        EXPECT_TRUE(waitUntil([&] { return answered; }));
        if (row.boundPasses) {
            // Passing endingBound on the fake timers announces the end while work is still held,
            // so "ended" comes before "released" and endingBusy stays true.
            timers->advance(RadioStore::endingBound);
            EXPECT_TRUE(store->endingBusy());
        }
        order.note("released");
        release();
        const size_t streams = farm.scripts.size();
        // After a switch, the old stream finishes its end once released and the store is
        // connecting to fr1. After an ending, start() makes no new stream, the state stays
        // Stopped, and the later window is not recognised.
        if (row.way == Way::Switch) {
            EXPECT_TRUE(waitUntil([&] { return run.ended.load(); }));
            EXPECT_EQ(store->state(), State::Connecting);
        } else {
            EXPECT_TRUE(waitUntil([&] { return !store->endingBusy(); }));
            store->start(find(QStringLiteral("zh1")), 0, true);
            run.windows({speechWindow(1)});
            farm.settle();
            EXPECT_EQ(farm.scripts.size(), streams);
            EXPECT_EQ(store->state(), State::Stopped);
        }
        rescue.cancel();
        // The recogniser is called only in rows that held it, and only for the first window.
        EXPECT_EQ(probe->callCount(), row.streamEndHeld ? 0 : 1);
        QStringList expected{QStringLiteral("returned"), QStringLiteral("answered"), QStringLiteral("released")};
        if (row.way != Way::Switch)
            expected.insert(row.boundPasses ? 2 : 3, QStringLiteral("ended"));
        EXPECT_EQ(order.notes(), expected);
        store.reset(); // the signals get their usual effect back
    }
}

// The standard settings store is never released before the process ends:
// what was set just before quitting is written out at termination.
TEST_F(StartupTest, AVolumeSetJustBeforeQuittingIsInTheSettingsFile)
{
    const QString file = temporaryFolder() + QStringLiteral("/quit.ini");
    auto ini = std::make_shared<QSettingsStore>(file);
    RadioStore::Dependencies d = dependencies();
    d.defaults = ini;
    store = std::make_unique<RadioStore>(std::move(d));
    store->setVolume(0.3);
    // Emitting aboutToQuit directly must make the store write its settings out, since neither the
    // store nor ini has been released yet.
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    QSettings fresh(file, QSettings::IniFormat); // while `ini` still holds its own copy
    EXPECT_DOUBLE_EQ(fresh.value(QStringLiteral("volume")).toDouble(), 0.3);
}

TEST_F(StartupTest, ReleasingTheStoreRemovesItsMediaKeys)
{
    make();
    // The store installs three media targets; releasing it must remove all of them and stop the
    // running stream.
    ASSERT_EQ(media->targets.size(), 3u);
    store->start(find(QStringLiteral("fr1")), 0, true);
    StreamScript &run = farm.last();
    store.reset();
    EXPECT_TRUE(media->targets.empty());
    EXPECT_TRUE(run.stopped);
}

} // namespace
} // namespace vantuli::test
