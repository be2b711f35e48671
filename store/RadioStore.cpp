/*
 * Builds the radio store from its dependencies: each one left empty is replaced by a production
 * default, then settings, archive and catalog are read in that order, because each step works on
 * what the one before it filled in. Legacy history and failures come from the settings, move into
 * the archive's rows, and then decide which station is selected. Termination signals and the
 * application's aboutToQuit both lead to endApplication. endApplication waits, for at most
 * endingBound, for recognition and the streams of ended runs, then runs the queued follow-ups. The
 * setters publish a member and, where it is a setting, write it back and may restart the active
 * run.
 */
#include "store/RadioStore.h"
#include "store/StoreKeys.h"

#include "platform/MainThread.h"
#include "platform/Resources.h"
#include "platform/SerialQueue.h"
#include "platform/SettingsStore.h"
#include "platform/SettingsWriter.h"
#include "records/Json.h"
#include "records/L10n.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vantuli {

namespace {

// Used when no volume is stored and when a stored value is not a finite number.
constexpr double defaultVolume = 0.65;

// A volume the audio output can take: a value that is not a number falls
// back to the default, anything else is held within 0...1.
double usableVolume(double volume)
{
    // Infinities count as unusable too, so +inf gives 0.65 rather than 1.0; finite values are
    // clamped, e.g. 1.4 → 1.0 and -0.2 → 0.0.
    if (!std::isfinite(volume))
        return defaultVolume;
    return std::clamp(volume, 0.0, 1.0);
}

// Decodes a JSON document kept as settings data; nothing when it does not decode.
template <typename T>
std::optional<T> decodeSetting(const std::optional<QByteArray> &data)
{
    if (!data)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*data, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    // Only a top-level array or object is handed to the decoder; a parse error and a decoder
    // exception both end as nullopt, the same as absent data.
    const QJsonValue value = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    try {
        return JsonCoding<T>::decode(value);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// SIGTERM, SIGINT and SIGHUP, turned into work on the main thread through a
// pipe the signal handler writes the signal's number into. While no store
// listens the signals keep their default effect.
class TerminationSignals {
public:
    // One instance per process, so every store shares the single pipe and notifier.
    static TerminationSignals &instance()
    {
        static TerminationSignals instance;
        return instance;
    }

    // Returns 0 when there is no application object or the pipe cannot be made; real ids start at
    // 1, so 0 means nothing was added and the signals keep their default effect.
    int add(std::function<void()> handler)
    {
        if (!install())
            return 0;
        const int id = ++lastID_;
        handlers_.emplace_back(id, std::move(handler));
        setDisposition(&TerminationSignals::onSignal);
        return id;
    }

    // Once the last handler goes, the default disposition returns, so the next signal ends the
    // process as usual.
    void remove(int id)
    {
        std::erase_if(handlers_, [id](const auto &entry) { return entry.first == id; });
        if (handlers_.empty())
            setDisposition(SIG_DFL);
    }

private:
    static constexpr int handled[] = {SIGTERM, SIGINT, SIGHUP};
    // Static because the signal handler is a plain function with no instance to reach.
    static inline int pipe_[2] = {-1, -1};

    // Only writes a byte, keeping errno intact for the interrupted code; the pipe is non-blocking,
    // so a full pipe makes the write fail rather than hang, and the bytes already queued still
    // wake the notifier.
    static void onSignal(int signal)
    {
        const int saved = errno;
        const char byte = static_cast<char>(signal);
        [[maybe_unused]] const ssize_t written = ::write(pipe_[1], &byte, 1);
        errno = saved;
    }

    static void setDisposition(void (*handler)(int))
    {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        // SA_RESTART lets system calls interrupted by one of these signals resume instead of
        // failing with EINTR.
        action.sa_flags = SA_RESTART;
        for (int signal : handled)
            ::sigaction(signal, &action, nullptr);
    }

    bool install()
    {
        if (notifier_)
            return true;
        if (!QCoreApplication::instance() || ::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        // Parented to the application object, so the notifier is destroyed along with it.
        notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { deliver(); });
        return true;
    }

    void deliver()
    {
        char buffer[64];
        ssize_t count = 0;
        int last = 0;
        // Drains every pending byte and keeps only the last signal number: SIGINT then SIGTERM
        // queued gives last = SIGTERM, and each handler runs once for the whole batch.
        while ((count = ::read(pipe_[0], buffer, sizeof buffer)) > 0)
            last = buffer[count - 1];
        if (handlers_.empty()) {
            // Every store has gone since the signal arrived: let it take its usual course.
            if (last != 0)
                ::raise(last);
            return;
        }
        const auto handlers = handlers_; // a handler may remove itself
        for (const auto &entry : handlers)
            entry.second();
    }

    QSocketNotifier *notifier_ = nullptr;
    int lastID_ = 0;
    std::vector<std::pair<int, std::function<void()>>> handlers_;
};

} // namespace

// An empty Dependencies, so every service below falls back to its production default.
RadioStore::RadioStore() : RadioStore(Dependencies{}) {}

RadioStore::RadioStore(Dependencies dependencies, QObject *parent)
    : QObject(parent)
{
    // Start values, services and constants.
    defaults_ = dependencies.defaults ? dependencies.defaults : SettingsStore::standard();
    captionPacing_ = dependencies.captionPacing
        ? dependencies.captionPacing
        : PacingRule([](const QString &language) { return CaptionPacing::forLanguage(language); });
    timing_ = std::move(dependencies.timing);
    asr_ = dependencies.asr ? dependencies.asr : LocalASR::create(60);
    generation_ = QUuid::createUuid();
    archiveURL_ = std::move(dependencies.archiveURL);
    catalogPath_ = std::move(dependencies.catalogPath);
    streamFactory_ = std::move(dependencies.streamFactory);
    streamConfiguration_ = std::move(dependencies.streamConfiguration);
    mediaSession_ = dependencies.mediaSession ? dependencies.mediaSession : MediaSession::makeDefault();
    clock_ = dependencies.clock ? dependencies.clock : StoreClock::system();
    timers_ = dependencies.timers ? dependencies.timers : StoreTimers::system();
    quit_ = dependencies.quit ? std::move(dependencies.quit) : std::function<void()>([] {
        QCoreApplication::quit();
    });

    // The order matters: openArchive starts from the history and failures read from settings, and
    // loadCatalog uses both to prune failures and choose the selection.
    readSettings();
    openArchive();
    if (!catalogPath_)
        Resources::reportMissing();
    loadCatalog();
    subscribe();
    installMediaCommands();
    armSchedule();

    // Kept so the destructor can disconnect it before the store goes.
    termination_ = connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                           [this] { applicationWillTerminate(); });
    if (dependencies.handleTerminationSignals) {
        // The handler goes through the same bounded end as a normal quit, then quits with quit_.
        terminationSignalID_ = TerminationSignals::instance().add([this] { endApplication(quit_); });
    }
}

RadioStore::~RadioStore()
{
    // Signal and language hooks are detached first, so nothing calls into the store while its
    // parts are torn down below.
    if (terminationSignalID_ != 0)
        TerminationSignals::instance().remove(terminationSignalID_);
    disconnect(termination_);
    disconnect(interfaceLanguageChanges_);
    if (mediaSession_) {
        for (const auto &[command, token] : remoteTokens_)
            mediaSession_->removeTarget(command, token);
    }
    remoteTokens_.clear();
    mediaStartSpaced_.reset();
    sleepTask_.reset();
    retryTask_.reset();
    scheduleTimer_.reset();
    if (stream_) {
        stream_->stop();
        // The current stream is stopped here and then released on the ended-streams queue along
        // with any earlier ones.
        retire(std::move(stream_));
    }
    endedStreams_.reset(); // the streams' ends run out
    asr_->shutdown();
}

void RadioStore::readSettings()
{
    // Entry by entry: one that no longer decodes does not cost the others.
    const std::optional<QByteArray> schedule = defaults_->data(storekeys::schedule);
    // A schedule that is partly damaged keeps whatever entries salvageList could recover.
    schedule_ = schedule ? salvageList<ListeningTime>(*schedule).value : std::vector<ListeningTime>{};

    favoriteOrder_ = defaults_->stringList(storekeys::favorites).value_or(QStringList{});
    // A set for membership tests next to the ordered list; duplicate ids in the stored list
    // collapse into one entry in the set.
    favorites_ = QSet<QString>(favoriteOrder_.begin(), favoriteOrder_.end());

    // Starting values only: openArchive replaces them when the archive already has the rows.
    // Legacy history wins, and otherwise each recent id becomes a record of its own.
    if (auto legacy = decodeSetting<std::vector<ListeningRecord>>(defaults_->data(storekeys::legacyHistory))) {
        history_ = std::move(*legacy);
    } else {
        history_.clear();
        for (const QString &id : defaults_->stringList(storekeys::legacyRecent).value_or(QStringList{}))
            history_.push_back(ListeningRecord{id, std::nullopt, 1});
    }

    failures_ = decodeSetting<Failures>(defaults_->data(storekeys::legacyFailures)).value_or(Failures{});

    captionsOn_ = defaults_->boolean(storekeys::captions).value_or(true);
    volume_ = usableVolume(defaults_->number(storekeys::volume).value_or(defaultVolume));

    const QString language = defaults_->string(storekeys::language).value_or(QStringLiteral("station"));
    // A deferred language stored earlier is replaced by "station" and written back, so it is not
    // read again on the next start.
    if (Caption::isDeferred(language)) {
        language_ = QStringLiteral("station");
        defaults_->setValue(storekeys::language, language_);
    } else {
        language_ = language;
    }
}

void RadioStore::openArchive()
{
    bool damagedRow = false;
    try {
        std::optional<QString> location;
        // An explicit address wins; the local archive is used only with the standard settings
        // store, and any other store gets no location.
        if (archiveURL_)
            location = archiveURL_;
        else if (defaults_->isStandard())
            location = ListeningArchive::localURL();
        auto archive = std::make_unique<ListeningArchive>(location);

        // A damaged row keeps the records that still decode. Its raw text is
        // copied to a key of its own before the row is written again, and the
        // archive counts as failed so the loss does not go unnoticed; only a
        // failing database costs the archive itself.
        const auto readRow = [&](const QString &key, auto salvage, auto &member) {
            const std::optional<QByteArray> text = archive->stateText(key);
            // A row that is missing is written from the settings' values, which is how the legacy
            // data moves into the archive.
            if (!text) {
                archive->save(member, key);
                return;
            }
            auto salvaged = salvage(*text);
            if (!salvaged.damaged) {
                member = std::move(salvaged.value);
                return;
            }
            // Example: a history row with three records, one of them damaged, keeps the two that
            // still decode, saves the raw text under "<key>.damaged" and rewrites the row with
            // those two.
            damagedRow = true;
            archive->saveText(key + QStringLiteral(".damaged"), *text);
            // Nothing left to keep: what the settings held stands instead.
            if (!salvaged.value.empty())
                member = std::move(salvaged.value);
            archive->save(member, key);
        };
        readRow(storekeys::recentRow, &salvageList<ListeningRecord>, history_);
        readRow(storekeys::failuresRow, &salvageMap<Failures>, failures_);

        // Reached only after both rows are read and written; if the archive throws, the legacy
        // keys remain for the next run.
        defaults_->remove(storekeys::legacyRecent);
        defaults_->remove(storekeys::legacyHistory);
        defaults_->remove(storekeys::legacyFailures);
        archive_ = std::move(archive);
        archiveFailed_ = damagedRow;
    } catch (const std::exception &) {
        archive_.reset();
        archiveFailed_ = true;
    }
}

void RadioStore::loadCatalog()
{
    const QString path = catalogPath_ ? *catalogPath_ : Resources::path(QStringLiteral("catalog.json"));
    std::vector<Station> catalog;
    QHash<QString, qsizetype> positions;
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
        catalog = Station::decodeCatalog(file.readAll());
        // Every lookup by id would silently take one of two stations that share
        // an id: such a catalog is refused as a whole.
        positions.reserve(static_cast<qsizetype>(catalog.size()));
        // positions maps each id to its index in catalog; ids a, b, a would throw on the third
        // station.
        for (const Station &station : catalog) {
            if (positions.contains(station.id))
                throw DecodingError(QStringLiteral("The station id \"%1\" is used by more than one station.")
                                        .arg(station.id));
            positions.insert(station.id, positions.size());
        }
    } catch (const DecodingError &error) {
        // On any failure only the message is set; the previous catalog, selection and index stay
        // as they were.
        playbackMessage_ = DisplayMessage::format(QStringLiteral("目录读取失败。%@"), error.description());
        return;
    } catch (const std::exception &error) {
        playbackMessage_ = DisplayMessage::format(QStringLiteral("目录读取失败。%@"), QString::fromStdString(error.what()));
        return;
    }

    // The visible list points into the catalog it replaces.
    visible_ = {};
    stations_ = std::move(catalog);
    featuredGroups_ = FeaturedGroup::groups(stations_);
    stationPositions_ = std::move(positions);

    // A failure of a station whose address changed, or that left the
    // catalog, no longer applies.
    std::erase_if(failures_, [this](const auto &entry) {
        const Station *station = catalogStation(entry.first);
        return !station || station->streamUrl != entry.second.url;
    });

    indexDirectory();

    // Selection: the most recent history entry still in the catalog and not failing, otherwise the
    // first catalog station not failing, otherwise none.
    selected_.reset();
    for (const ListeningRecord &record : history_) {
        const Station *station = catalogStation(record.stationID);
        if (station && !failures_.contains(record.stationID)) {
            selected_ = *station;
            break;
        }
    }
    if (!selected_) {
        for (const Station &station : stations_) {
            if (!failures_.contains(station.id)) {
                selected_ = station;
                break;
            }
        }
    }

    refreshDirectory();
}

const Station *RadioStore::catalogStation(const QString &id) const
{
    const auto position = stationPositions_.constFind(id);
    // The pointer stays valid only until loadCatalog replaces stations_.
    return position == stationPositions_.constEnd() ? nullptr : &stations_[size_t(*position)];
}

void RadioStore::subscribe()
{
    // Direct connection: the index and the now-playing text are rebuilt during the didChange
    // emission itself.
    interfaceLanguageChanges_ = connect(&L10n::shared(), &L10n::didChange, this, [this] {
        indexDirectory();
        refreshDirectory();
        if (state_ == State::Playing && current_)
            setNowPlaying(*current_);
    }, Qt::DirectConnection);
}

// The bound, in seconds, is the settings writer's own writing wait.
const double RadioStore::endingBound = std::chrono::duration<double>(SettingsWriter::writingWait).count();

void RadioStore::endApplication(std::function<void()> then)
{
    // Follow-ups collect in order; a request made after the end is Done runs its follow-up, and
    // any others still queued, at once.
    if (then)
        afterEnd_.push_back(std::move(then));
    if (ending_ == Ending::Done) {
        finishEnding();
        return;
    }
    // A second request while waiting only adds its follow-up.
    if (ending_ == Ending::Waiting)
        return;
    ending_ = Ending::Waiting;

    emit terminating();
    stop(false);
    // What was set just before quitting is written out before recognition
    // ends (the standard store writes what comes later when the application
    // object goes).
    defaults_->sync();

    // The recogniser gives up its window where it can; the streams of ended
    // runs finish on their queue. Either may take seconds: the main thread
    // goes on meanwhile, and the end waits for them a bounded time.
    QPointer<RadioStore> self(this);
    // QPointer: the callback does nothing if the store has already been destroyed.
    asr_->shutdown([self] {
        if (self) {
            self->recognitionEnded_ = true;
            self->endingProgress();
        }
    });
    if (endedStreams_) {
        // The queue is serial, so this runs after every stream retired before it has been
        // released, and the result is reported on the main thread.
        endedStreams_->async([self] {
            MainThread::post([self] {
                if (self) {
                    self->streamsEnded_ = true;
                    self->endingProgress();
                }
            });
        });
    } else {
        streamsEnded_ = true;
    }
    // Past the bound the end counts as Done even if work is still running; endingBusy then stays
    // true, which main checks before returning.
    endingTimer_ = timers_->after(endingBound, [this] {
        ending_ = Ending::Done;
        finishEnding();
    });
}

bool RadioStore::endingBusy() const
{
    // True once the end has started and either the recogniser or the ended streams have not
    // reported back.
    return ending_ != Ending::No && !(recognitionEnded_ && streamsEnded_);
}

void RadioStore::endingProgress()
{
    if (ending_ != Ending::Waiting || endingBusy())
        return;
    ending_ = Ending::Done;
    finishEnding();
}

void RadioStore::finishEnding()
{
    // Cancels the bound so a finish that came through endingProgress does not run again from the
    // timer.
    endingTimer_.reset();
    // A `then` may end the application, or ask for the end again.
    std::vector<std::function<void()>> then;
    // Swapped out first, so a follow-up that calls endApplication again adds to a fresh list
    // instead of the one being walked.
    then.swap(afterEnd_);
    for (const auto &work : then)
        work();
}

void RadioStore::retire(std::unique_ptr<PlaybackStream> stream)
{
    // Made on first use; each retired stream is released on this queue's thread rather than the
    // caller's.
    if (!endedStreams_)
        endedStreams_ = std::make_unique<SerialQueue>(QStringLiteral("app.vantuli.ended"));
    endedStreams_->async([stream = std::shared_ptr<PlaybackStream>(std::move(stream))]() mutable { stream.reset(); });
}

// ---- Settings and plain published members ----

void RadioStore::setSelected(std::optional<Station> station)
{
    publish(selected_, std::move(station), &RadioStore::selectedChanged);
}

void RadioStore::setCaptionsOn(bool on)
{
    const bool old = captionsOn_;
    publish(captionsOn_, on, &RadioStore::captionsOnChanged);
    // Writing the setting and restarting happen only on a real change.
    if (on == old)
        return;
    defaults_->setValue(storekeys::captions, on);
    restartActive();
}

void RadioStore::setLanguage(const QString &language)
{
    const QString old = language_;
    publish(language_, language, &RadioStore::languageChanged);
    if (language == old)
        return;
    defaults_->setValue(storekeys::language, language);
    // The caption language matters to the run only while captions are on.
    if (captionsOn_)
        restartActive();
}

void RadioStore::setVolume(double volume)
{
    // The volume is clamped before it is published, handed to the stream and stored, so the stored
    // value is always within 0...1.
    publish(volume_, usableVolume(volume), &RadioStore::volumeChanged);
    if (stream_)
        stream_->setVolume(static_cast<float>(volume_));
    defaults_->setValue(storekeys::volume, volume_);
}

void RadioStore::setTranslationText(const QString &text)
{
    publish(translationText_, text, &RadioStore::translationTextChanged);
}

void RadioStore::setTranslating(bool translating)
{
    publish(translating_, translating, &RadioStore::translatingChanged);
}

void RadioStore::setArchiveVisible(bool visible)
{
    publish(archiveVisible_, visible, &RadioStore::archiveVisibleChanged);
}

void RadioStore::setSupportVisible(bool visible)
{
    publish(supportVisible_, visible, &RadioStore::supportVisibleChanged);
}

void RadioStore::setScheduleVisible(bool visible)
{
    publish(scheduleVisible_, visible, &RadioStore::scheduleVisibleChanged);
}

// ---- Derived reads ----

QString RadioStore::captionNotice() const
{
    return captionNoticeKey_ ? L10n::shared().text(*captionNoticeKey_) : QString();
}

bool RadioStore::active() const
{
    return state_ == State::Connecting || state_ == State::Playing;
}

std::optional<Station> RadioStore::transportStation() const
{
    // While stopped the transport shows the selection, otherwise the station of the current run.
    return state_ == State::Stopped ? selected_ : current_;
}

bool RadioStore::captionsDeferred() const
{
    // An active run is judged by its own station, since the selection may have moved on meanwhile.
    const std::optional<Station> &station = active() ? current_ : selected_;
    return Caption::isDeferred(station ? station->language : QString());
}

QStringList RadioStore::recent() const
{
    QStringList ids;
    ids.reserve(static_cast<qsizetype>(history_.size()));
    for (const ListeningRecord &record : history_)
        ids.append(record.stationID);
    return ids;
}

QStringList RadioStore::captionLanguageCodes() const
{
    QStringList codes;
    // Languages in featured order, each listed once and deferred ones left out; "de" goes last
    // unless already present.
    auto add = [&codes](const QString &tag) {
        if (!Caption::isDeferred(tag) && !codes.contains(tag))
            codes.append(tag);
    };
    for (const FeaturedGroup &group : featuredGroups_)
        for (const Station &station : group.stations)
            add(station.language);
    add(QStringLiteral("de"));
    return codes;
}

QString RadioStore::captionsLanguage() const
{
    // "auto" gives an empty tag; "station" gives the current station's language, or an empty tag
    // when nothing is playing.
    if (language_ == QLatin1String("auto"))
        return {};
    if (language_ == QLatin1String("station"))
        return current_ ? current_->language : QString();
    return language_;
}

} // namespace vantuli
