/*
 * Builds the station directory panel and keeps it in step with a RadioStore. The panel holds a
 * header, a search field, tabs, three facet menus, a status line, a stacked list or empty state,
 * and a footer. User actions go straight to store setters. The store's change signals come back
 * through connectStore, and most of them ask the Refresher to schedule refresh(), which rewrites
 * every widget from the store. A change of filters resets paging to one pageStep and marks the
 * list to scroll to the top, and reloadRows then fills the model up to pageSize_ rows. Selection
 * flows both ways, and syncingSelection_ stops the list and the store from feeding each other.
 */
#include "directory/StationDirectory.h"

#include "look/Labels.h"

#include "look/Appearance.h"
#include "look/Icons.h"
#include "look/Refresher.h"
#include "look/Studio.h"
#include "look/StudioButton.h"
#include "look/TextStyles.h"
#include "directory/DirectoryTabs.h"
#include "directory/FacetMenu.h"
#include "directory/StationList.h"
#include "records/Formats.h"
#include "records/L10n.h"
#include "store/RadioStore.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vantuli {

namespace {

// Looks up the key's text for the current language; the key is the UTF-8 source string as written
// at each call.
QString localized(const char *key)
{
    return L10n::shared().text(QString::fromUtf8(key));
}

// Plain white with the given opacity from 0 to 1; for example, 0.085 gives the faint fill of the
// search field.
QColor whiteAt(double alpha)
{
    QColor color(Qt::white);
    color.setAlphaF(float(alpha));
    return color;
}

// The rounded, faintly lit field behind the search row.
class SearchBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Fills the whole widget with an antialiased rounded rectangle of radius 8 at 8.5% white; the
    // magnifier, the transparent line edit and the clear button draw on top of it.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(shape, whiteAt(0.085));
    }
};

// A one-pixel rule between the list and the footer.
class Divider : public QWidget {
public:
    // The fixed height makes the layout give the rule exactly one pixel row, whatever space is
    // left over.
    explicit Divider(QWidget *parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), whiteAt(0.2));
    }
};

// The pixmap is rendered at the parent's device pixel ratio, so it stays sharp on high-density
// screens; the parent must not be null, because it is dereferenced here.
QLabel *symbolLabel(const QString &symbol, const QColor &tint, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(symbolPixmap(symbol, tint, size, parent->devicePixelRatioF()));
    label->setFixedSize(size, size);
    return label;
}

// Gives the four footer buttons a shared style: mist text, a transparent background, body font and
// 15-pixel icons.
StudioButton *footerButton(QWidget *parent)
{
    auto *button = new StudioButton(Studio::mist(), Qt::transparent, 7, parent);
    button->setFont(textFont(TextStyle::Body));
    button->setIconSize(QSize(15, 15));
    return button;
}

} // namespace

// filters_ is snapshotted before the store is connected, so the first filtersChanged compares
// against the state at construction. reloadRows fills the model before refresh reads from it, and
// a pending search request is left for showEvent to act on.
StationDirectory::StationDirectory(RadioStore *radio, int searchRequest, QWidget *parent)
    : QWidget(parent), radio_(radio), searchRequest_(searchRequest)
{
    setObjectName(QStringLiteral("stationDirectory"));
    refresher_ = new Refresher([this] { refresh(); }, this);
    filters_ = currentFilters();
    build();
    retranslate();
    connectStore();
    reloadRows();
    refresh();
    focusPending_ = searchRequest_ >= 1;
}

StationDirectory::~StationDirectory() = default;

// Creates every child widget and connects each user action to a RadioStore setter; the store's
// answers arrive through connectStore.
void StationDirectory::build()
{
    setPalette(Studio::darkPalette(Studio::side()));
    setAutoFillBackground(true);
    setForegroundRole(QPalette::WindowText);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    auto *header = new QHBoxLayout;
    header->setContentsMargins(18, 20, 18, 0);
    header->setSpacing(10); // the heading's last glyph never meets the globe
    // The heading shrinks a little rather than run under the globe in a narrow column.
    heading_ = new FitLabel(QString(), this);
    // At 0.7 the 23-pixel heading can shrink to about 16 pixels before it gets cut.
    heading_->setMinimumScale(0.7);
    heading_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    QFont headingFont = textFont(TextStyle::Body, QFont::DemiBold);
    headingFont.setPixelSize(23);
    heading_->setFont(headingFont);
    header->addWidget(heading_, 1);
    // The globe is sized to the Title3 text size so it lines up with the heading.
    globe_ = symbolLabel(QStringLiteral("globe.asia.australia"), Studio::mist(), pixelSize(TextStyle::Title3), this);
    header->addWidget(globe_);
    column->addLayout(header);

    // Search field.
    auto *searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(16, 14, 16, 0);
    searchBox_ = new SearchBox(this);
    auto *inside = new QHBoxLayout(searchBox_);
    inside->setContentsMargins(9, 9, 9, 9);
    inside->setSpacing(7);
    magnifier_ = symbolLabel(QStringLiteral("magnifyingglass"), Studio::mist(), 13, searchBox_);
    inside->addWidget(magnifier_);
    search_ = new QLineEdit(searchBox_);
    search_->setObjectName(QStringLiteral("directorySearch"));
    search_->setFrame(false);
    search_->setFont(textFont(TextStyle::Body));
    QPalette fieldPalette = search_->palette();
    // A transparent base lets the SearchBox's painted field show through the line edit.
    fieldPalette.setColor(QPalette::Base, Qt::transparent);
    search_->setPalette(fieldPalette);
    // The SearchBox already frames the field, so the macOS focus ring would only draw a second
    // outline.
    search_->setAttribute(Qt::WA_MacShowFocusRect, false);
    // Down and Escape in the field are handled in eventFilter below.
    search_->installEventFilter(this);
    inside->addWidget(search_, 1);
    clear_ = new StudioButton(Studio::mist(), Qt::transparent, 0, searchBox_);
    clear_->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill"), Studio::mist(), 13));
    clear_->setIconSize(QSize(13, 13));
    // Stays hidden until the query is not empty; queryChanged and refresh switch it on.
    clear_->setVisible(false);
    inside->addWidget(clear_);
    searchRow->addWidget(searchBox_);
    column->addLayout(searchRow);
    // textEdited fires only for the user's own edits, not for setText, so writing the store's
    // query back into the field does not loop back to the store.
    connect(search_, &QLineEdit::textEdited, this, [this](const QString &text) { radio_->setQuery(text); });
    // Only the store's query is cleared; its queryChanged signal then empties the field and hides
    // this button.
    connect(clear_, &QAbstractButton::clicked, this, [this] { radio_->setQuery(QString()); });

    // Tabs.
    auto *tabRow = new QHBoxLayout;
    tabRow->setContentsMargins(16, 15, 16, 0);
    tabs_ = new DirectoryTabs(this);
    tabRow->addWidget(tabs_);
    column->addLayout(tabRow);
    connect(tabs_, &DirectoryTabs::chosen, this, [this](LibraryFilter filter) { radio_->setFilter(filter); });

    // Facets: country and language side by side, genre below.
    auto *facetRow = new QHBoxLayout;
    facetRow->setContentsMargins(16, 11, 16, 0);
    facetRow->setSpacing(7);
    countries_ = new FacetMenu(this);
    languages_ = new FacetMenu(this);
    facetRow->addWidget(countries_, 1);
    facetRow->addWidget(languages_, 1);
    column->addLayout(facetRow);
    auto *genreRow = new QHBoxLayout;
    genreRow->setContentsMargins(16, 6, 16, 11);
    genres_ = new FacetMenu(this);
    genreRow->addWidget(genres_);
    column->addLayout(genreRow);
    connect(countries_, &FacetMenu::picked, this, [this](const QString &id) { radio_->setCountryFilter(id); });
    connect(languages_, &FacetMenu::picked, this, [this](const QString &id) { radio_->setLanguageFilter(id); });
    connect(genres_, &FacetMenu::picked, this, [this](const QString &id) { radio_->setGenreFilter(id); });

    // Status line.
    auto *status = new QHBoxLayout;
    status->setContentsMargins(18, 0, 18, 6);
    status->setSpacing(6);
    // The title gives way (cut short) to the count and the reset button.
    statusTitle_ = new FitLabel(QString(), this);
    statusTitle_->setFont(textFont(TextStyle::Caption, QFont::DemiBold));
    statusTitle_->setTextColor(Studio::mist());
    // An Ignored width lets the title shrink to nothing, so the count and the reset button always
    // keep their full width.
    statusTitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    count_ = new QLabel(this);
    count_->setTextFormat(Qt::PlainText);
    // Digits of equal width keep the count from shifting sideways as the number changes.
    count_->setFont(monoDigitFont(pixelSize(TextStyle::Caption)));
    QPalette mistText = count_->palette();
    mistText.setColor(QPalette::WindowText, Studio::mist());
    count_->setPalette(mistText);
    // Shown only while a facet or the query is active, under the same condition emptyText uses.
    reset_ = new StudioButton(Studio::gold(), Qt::transparent, 0, this);
    reset_->setFont(textFont(TextStyle::Caption, QFont::DemiBold));
    reset_->setVisible(false);
    status->addWidget(statusTitle_, 1);
    status->addWidget(count_);
    status->addWidget(reset_);
    column->addLayout(status);
    connect(reset_, &QAbstractButton::clicked, this, [this] { radio_->resetFilters(); });

    // The list, or the empty state in its place.
    listArea_ = new QStackedWidget(this);
    list_ = new StationListView(listArea_);
    // The model is a child of the list, so the two are destroyed together.
    model_ = new StationListModel(radio_, list_);
    list_->setModel(model_);
    list_->setItemDelegate(new StationRowDelegate(list_));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Studio::useOverlayScrollBars(list_);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setResizeMode(QListView::Adjust);
    list_->setLayoutMode(QListView::SinglePass);
    list_->setMouseTracking(true);
    list_->setAttribute(Qt::WA_Hover);
    list_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Return starts the store's selected station. It reports false when nothing is selected, so
    // the list's own handling decides what happens then.
    list_->returnHandler = [this] {
        const std::optional<Station> &selected = radio_->selected();
        if (!selected)
            return false;
        startStation(*selected);
        return true;
    };
    listArea_->addWidget(list_);
    // Only the "show more" row carries MoreRole; clicks on station rows reach the store through
    // the selection handler below.
    connect(list_, &QListView::clicked, this, [this](const QModelIndex &index) {
        if (index.data(StationListModel::MoreRole).toBool())
            showMore();
    });
    list_->moreHandler = [this] { showMore(); };
    // stationAt gives null for the "show more" row, so a double click there starts nothing.
    connect(list_, &QListView::doubleClicked, this, [this](const QModelIndex &index) {
        if (const Station *station = model_->stationAt(index.row()))
            startStation(*station);
    });
    // The menu deletes itself once closed. Until it hides, the list keeps the row marked through
    // setMenuRow, so the user can see which station the menu acts on.
    list_->menuHandler = [this](const QModelIndex &row, const QPoint &at) {
        const Station *station = model_->stationAt(row.row());
        if (!station)
            return;
        QMenu *menu = rowMenu(*station, this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        list_->setMenuRow(row);
        connect(menu, &QMenu::aboutToHide, list_, [this] { list_->setMenuRow({}); });
        menu->popup(at);
    };
    // Carries a selection made in the list into the store. syncSelection sets syncingSelection_
    // while it writes the list's selection, so its own changes are ignored here.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (syncingSelection_)
            return;
        const QModelIndexList chosen = list_->selectionModel()->selectedIndexes();
        if (chosen.isEmpty()) {
            // Clearing the list's selection keeps the store's station.
            refresher_->schedule();
            return;
        }
        // The id is looked up in the store's catalog; an id it does not know leaves the store's
        // selection as it was.
        const QString id = chosen.front().data(StationListModel::StationIdRole).toString();
        const Station *station = radio_->catalogStation(id);
        if (station)
            radio_->setSelected(*station);
    });

    // The empty state is page 1 of listArea_ and the list is page 0; refresh and reloadRows switch
    // pages by these indexes.
    auto *empty = new QWidget(listArea_);
    auto *emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setContentsMargins(16, 16, 16, 16);
    emptyColumn->setSpacing(9);
    emptyColumn->addStretch(1);
    emptySymbol_ = new QLabel(empty);
    emptySymbol_->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptySymbol_);
    emptyMessage_ = new QLabel(empty);
    emptyMessage_->setTextFormat(Qt::PlainText);
    emptyMessage_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    emptyMessage_->setWordWrap(true);
    emptyMessage_->setFont(textFont(TextStyle::Callout));
    QPalette mist = emptyMessage_->palette();
    mist.setColor(QPalette::WindowText, Studio::mist());
    emptyMessage_->setPalette(mist);
    emptyColumn->addWidget(emptyMessage_);
    emptyColumn->addStretch(1);
    listArea_->addWidget(empty);
    column->addWidget(listArea_, 1);

    column->addWidget(new Divider(this));

    // Footer.
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(10, 4, 10, 4);
    footer->setSpacing(2);
    clearHistory_ = footerButton(this);
    support_ = footerButton(this);
    support_->setIcon(symbolIcon(QStringLiteral("heart"), Studio::mist(), 15));
    archive_ = footerButton(this);
    archive_->setObjectName(QStringLiteral("localArchive"));
    archive_->setIcon(symbolIcon(QStringLiteral("archivebox"), Studio::mist(), 15));
    schedule_ = footerButton(this);
    schedule_->setIcon(symbolIcon(QStringLiteral("calendar.badge.clock"), Studio::mist(), 15));
    // The clear-history button and the support button share the left side, and refresh shows only
    // one of the two at a time.
    footer->addWidget(clearHistory_);
    footer->addWidget(support_);
    footer->addStretch(1);
    footer->addWidget(archive_);
    footer->addWidget(schedule_);
    column->addLayout(footer);
    connect(clearHistory_, &QAbstractButton::clicked, this, &StationDirectory::confirmClearHistory);
    connect(support_, &QAbstractButton::clicked, this, [this] { radio_->setSupportVisible(true); });
    connect(archive_, &QAbstractButton::clicked, this, [this] { radio_->setArchiveVisible(true); });
    connect(schedule_, &QAbstractButton::clicked, this, [this] { radio_->setScheduleVisible(true); });
}

// Most store signals only schedule refresh. Filter and query signals also go through
// filtersChanged to reset paging, and playback signals recompute the meter row at once.
void StationDirectory::connectStore()
{
    RadioStore *radio = radio_;
    auto schedule = [this] { refresher_->schedule(); };
    // The tab follows at once; the rows come later through refresh.
    connect(radio, &RadioStore::filterChanged, this, [this] {
        tabs_->setCurrent(radio_->filter());
        filtersChanged();
    });
    connect(radio, &RadioStore::queryChanged, this, [this] {
        // The text is rewritten only when it differs, so while the user is typing, the field is
        // not reset to the same text.
        if (search_->text() != radio_->query())
            search_->setText(radio_->query());
        clear_->setVisible(!radio_->query().isEmpty());
        filtersChanged();
    });
    for (auto signal : {&RadioStore::countryFilterChanged, &RadioStore::languageFilterChanged,
                        &RadioStore::genreFilterChanged})
        connect(radio, signal, this, &StationDirectory::filtersChanged);
    // A new visible set reloads the rows at the current page size, and scrolls to the top if a
    // filter change asked for it.
    connect(radio, &RadioStore::visibleChanged, this, &StationDirectory::reloadRows);
    connect(radio, &RadioStore::selectedChanged, this, &StationDirectory::syncSelection);
    connect(radio, &RadioStore::historyChanged, this, [this] {
        model_->historyChanged();
        refresher_->schedule();
    });
    // Both the current station and the playback state decide whether a row shows the playing
    // meter.
    for (auto signal : {&RadioStore::currentChanged, &RadioStore::stateChanged})
        connect(radio, signal, this, [this] {
            updateIndicator();
            refresher_->schedule();
        });
    for (auto signal : {&RadioStore::favoritesChanged, &RadioStore::failuresChanged})
        connect(radio, signal, this, schedule);
    connect(&L10n::shared(), &L10n::didChange, this, [this] {
        retranslate();
        model_->languageChanged();
        refresher_->schedule();
    });
    // Reduced motion stops or starts the meter, and the viewport repaints so the bars change right
    // away.
    connect(&Appearance::shared(), &Appearance::reduceMotionChanged, this, [this] {
        updateIndicator();
        list_->viewport()->update();
    });
}

// Sets every user-visible text from L10n. It is run once at construction and again on each
// language change.
void StationDirectory::retranslate()
{
    // Texts that a narrow column cuts short are given whole as tooltips.
    heading_->setText(localized("电台目录"));
    heading_->setToolTip(heading_->text().toHtmlEscaped());
    search_->setPlaceholderText(localized("搜索名称、城市或呼号"));
    search_->setToolTip(search_->placeholderText().toHtmlEscaped());
    search_->setAccessibleName(search_->placeholderText()); // a placeholder names nothing to a screen reader
    list_->setAccessibleName(heading_->text());
    clear_->setAccessibleName(localized("清除搜索"));
    clear_->setToolTip(localized("清除搜索").toHtmlEscaped());
    tabs_->retranslate();
    countries_->setTexts({localized("国家或地区"), localized("国家"), localized("搜索国家或地区"), localized("全部国家或地区"), QStringLiteral("globe")});
    languages_->setTexts({localized("语言"), std::nullopt, localized("搜索语言"), localized("全部语言"), QStringLiteral("character.bubble")});
    genres_->setTexts({localized("节目类型"), std::nullopt, localized("搜索节目类型"), localized("全部类型"), QStringLiteral("music.note.list")});
    reset_->setText(localized("重置"));
    clearHistory_->setText(localized("清空历史"));
    support_->setText(localized("支持开发"));
    // Text buttons get their own text as a tooltip. The archive and schedule buttons show only an
    // icon, so their text serves as both tooltip and accessible name.
    for (StudioButton *button : {clearHistory_, support_})
        button->setToolTip(button->text().toHtmlEscaped());
    for (StudioButton *button : {archive_, schedule_}) {
        const QString text = button == archive_ ? localized("本机收听档案") : localized("广播日程");
        button->setToolTip(text.toHtmlEscaped());
        button->setAccessibleName(text);
    }
}

// Takes the reason from the store's filters. For example, the Favorites tab with the query " "
// gives the no-match-for-these-conditions text, not the favorites hint.
QString StationDirectory::emptyText() const
{
    // An active filter explains the empty list better than the tab does; the
    // query counts as typed, spaces included.
    if (!radio_->countryFilter().isEmpty() || !radio_->languageFilter().isEmpty() || !radio_->genreFilter().isEmpty()
        || !radio_->query().isEmpty())
        return localized("没有符合这些条件的电台");
    // Featured and All have no tab-specific hint, so they fall through to the generic no-match
    // text.
    switch (radio_->filter().value()) {
    case LibraryFilter::Favorites:
        return localized("点电台旁的星标，加入收藏");
    case LibraryFilter::Recent:
        return localized("收听过的电台会出现在这里");
    case LibraryFilter::Unavailable:
        return localized("本机暂未发现失效电台");
    case LibraryFilter::Featured:
    case LibraryFilter::All:
        break;
    }
    return localized("没有匹配的电台");
}

// Writes every widget from the store's current state, so it gives the same result no matter how
// many times it is scheduled. It ends by resyncing the list's selection with the store.
void StationDirectory::refresh()
{
    const LibraryFilter filter = radio_->filter();
    tabs_->setCurrent(filter);
    if (search_->text() != radio_->query())
        search_->setText(radio_->query());
    clear_->setVisible(!radio_->query().isEmpty());

    countries_->setChoices(radio_->countries());
    countries_->setSelection(radio_->countryFilter());
    languages_->setChoices(radio_->languages());
    languages_->setSelection(radio_->languageFilter());
    genres_->setChoices(radio_->genres());
    genres_->setSelection(radio_->genreFilter());

    statusTitle_->setText(filter.title());
    statusTitle_->setToolTip(filter.title().toHtmlEscaped());
    // The visible count is formatted by Formats::wholeNumber and put into the localized "%@"
    // pattern.
    count_->setText(L10n::format(QStringLiteral("%@ 家"), {Formats::wholeNumber(qint64(radio_->visible().size()))}));
    reset_->setVisible(!radio_->countryFilter().isEmpty() || !radio_->languageFilter().isEmpty()
                       || !radio_->genreFilter().isEmpty() || !radio_->query().isEmpty());

    // On the Recent tab with some history, the footer offers clear-history in place of support.
    const bool clearing = filter.value() == LibraryFilter::Recent && !radio_->history().empty();
    clearHistory_->setVisible(clearing);
    support_->setVisible(!clearing);

    const bool empty = radio_->visible().empty();
    if (empty) {
        // The empty page shows the current tab's symbol at Title2 size, above the reason text.
        emptySymbol_->setPixmap(symbolPixmap(DirectoryTabs::symbol(filter), Studio::mist(), pixelSize(TextStyle::Title2),
                                             devicePixelRatioF()));
        emptyMessage_->setText(emptyText());
    }
    listArea_->setCurrentIndex(empty ? 1 : 0);
    // The model's rows are refreshed first, because syncSelection looks up the selected station's
    // row in them.
    model_->refreshRows();
    syncSelection();
}

// A snapshot of everything that narrows the list: the tab, the query and the three facets.
StationDirectory::Filters StationDirectory::currentFilters() const
{
    return {radio_->filter(), radio_->query(), radio_->countryFilter(), radio_->languageFilter(), radio_->genreFilter()};
}

// Comparing with the last snapshot means that several signals for the same state reset paging only
// once.
void StationDirectory::filtersChanged()
{
    Filters now = currentFilters();
    if (now == filters_)
        return;
    filters_ = std::move(now);
    // A changed filter shows one page again; for example, after three pages have been opened, only
    // the first pageStep rows are loaded.
    pageSize_ = pageStep;
    // The flag is used up by the next reloadRows.
    scrollToTop_ = true;
    refresher_->schedule();
}

void StationDirectory::reloadRows()
{
    // reload reports a model reset; a reset also scrolls to the top, even without a filter change.
    const bool reset = model_->reload(pageSize_);
    if (scrollToTop_ || reset)
        list_->scrollToTop();
    scrollToTop_ = false;
    listArea_->setCurrentIndex(radio_->visible().empty() ? 1 : 0);
    syncSelection();
    updateIndicator();
    refresher_->schedule();
}

void StationDirectory::showMore()
{
    // Pressed in the list (by click or key), the "show more" row is the
    // current one; the first new station takes its place, so the list stays
    // where it is and the keyboard carries on there. Left on the "show more"
    // row, which moves down below the new page, the view would scroll to it.
    const bool fromList = list_->currentIndex().data(StationListModel::MoreRole).toBool();
    // The current number of station rows is the index of the first new one. For example, with 50
    // rows shown, row 50 becomes the first of the next page.
    const int firstNew = model_->stationRows();
    pageSize_ += pageStep;
    model_->reload(pageSize_);
    // Only when the page really added stations; otherwise the current row is left as it was.
    if (fromList && firstNew < model_->stationRows())
        list_->selectionModel()->setCurrentIndex(model_->index(firstNew), QItemSelectionModel::ClearAndSelect);
    syncSelection();
    updateIndicator();
}

// Makes the list's selection and current row follow the store's chosen station. It never writes
// back to the store, thanks to syncingSelection_.
void StationDirectory::syncSelection()
{
    const std::optional<Station> &selected = radio_->selected();
    // -1 when nothing is chosen or the chosen station is not among the loaded rows.
    const int row = selected ? model_->rowOf(selected->id) : -1;
    QItemSelectionModel *selection = list_->selectionModel();
    // The keyboard goes on from the chosen station's row, or, when it is not
    // listed, from no row: the focus then lands on no row, and the first
    // arrow key chooses the first one. Only the "show more" row, which
    // chooses nothing, keeps the keyboard.
    const QModelIndex current = list_->currentIndex();
    // Station rows are selectable, and the "show more" row is not.
    const bool onStation = model_->flags(current) & Qt::ItemIsSelectable;
    const QModelIndex index = row >= 0 ? model_->index(row) : QModelIndex();
    syncingSelection_ = true;
    if (index.isValid() && !selection->isSelected(index))
        selection->select(index, QItemSelectionModel::ClearAndSelect);
    else if (!index.isValid() && selection->hasSelection())
        selection->clearSelection();
    // The current row moves only from a station row, or from no row to a listed station. For
    // example, with the focus on "show more" and the chosen station not listed, the current row
    // stays.
    if (current != index && (onStation || (!current.isValid() && index.isValid()))) {
        // Following the choice made elsewhere does not scroll the list.
        const bool autoScroll = list_->hasAutoScroll();
        list_->setAutoScroll(false);
        selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        list_->setAutoScroll(autoScroll);
    }
    syncingSelection_ = false;
}

// Computes which row shows the playing meter, or -1 for none, and hands it to the list.
void StationDirectory::updateIndicator()
{
    int row = -1;
    const std::optional<Station> &current = radio_->current();
    // The meter moves only where someone can see it: not while the window is
    // hidden or minimised (minimising sends this panel a hide event).
    if (current && radio_->state() == RadioStore::State::Playing && !Appearance::shared().reduceMotion() && isVisible()
        && !window()->isMinimized())
        row = model_->rowOf(current->id);
    // Found here, once per change; the list repaints that row's bars alone.
    list_->setMeterRow(row);
}

void StationDirectory::startStation(const Station &station)
{
    radio_->start(station, 0, true);
}

// The station is captured by value, so the actions still act on it after the model reloads while
// the menu is open.
QMenu *StationDirectory::rowMenu(const Station &station, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    const QString id = station.id;
    menu->addAction(localized("收听此台"), this, [this, station] { startStation(station); });
    menu->addAction(radio_->favorites().contains(id) ? localized("取消收藏") : localized("加入收藏"), this, [this, station] {
        radio_->favorite(station);
    });
    // Only the Recent tab lists history, so only there can an entry be removed from it.
    if (radio_->filter().value() == LibraryFilter::Recent)
        menu->addAction(localized("移除此条播放历史"), this, [this, station] { radio_->removeRecent(station); });
    return menu;
}

// Only one confirmation dialog can be open at a time; a second press is ignored while
// confirmClear_ is set.
void StationDirectory::confirmClearHistory()
{
    if (confirmClear_)
        return;
    auto *box = new QMessageBox(this);
    confirmClear_ = box;
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::NoIcon);
    box->setTextFormat(Qt::PlainText);
    box->setText(localized("清空播放历史？"));
    QPushButton *cancel = box->addButton(localized("取消"), QMessageBox::RejectRole);
    QPushButton *clear = box->addButton(localized("清空"), QMessageBox::DestructiveRole);
    // Cancel is both the default button and the Escape button, so Return or Escape never clears
    // the history.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // The pointer is cleared before anything else and the box is deleted later. The history is
    // cleared only when the destructive button was the one clicked.
    connect(box, &QMessageBox::finished, this, [this, box, clear] {
        if (confirmClear_ == box)
            confirmClear_ = nullptr;
        const bool clearing = box->clickedButton() == clear;
        box->deleteLater();
        if (clearing)
            radio_->clearHistory();
    });
    box->open();
}

// Requests below 1 are only recorded. A visible panel focuses the search field now, and a hidden
// one leaves it to showEvent.
void StationDirectory::setSearchRequest(int request)
{
    searchRequest_ = request;
    if (request < 1)
        return;
    if (isVisible())
        search_->setFocus(Qt::ShortcutFocusReason);
    else
        focusPending_ = true;
}

// A search request that arrived while the panel was hidden takes effect here, and the meter may
// start again now that the panel can be seen.
void StationDirectory::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (focusPending_) {
        focusPending_ = false;
        search_->setFocus(Qt::ShortcutFocusReason);
    }
    updateIndicator();
}

// Hiding, minimising included, stops the meter through updateIndicator.
void StationDirectory::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updateIndicator();
}

bool StationDirectory::eventFilter(QObject *watched, QEvent *event)
{
    // The search field: Down moves into the results; Escape empties the
    // field, and on an empty field leaves it for the results (or the tabs).
    if (watched == search_ && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // There are results only while the list page is showing and has at least one row.
        const bool results = listArea_->currentWidget() == list_ && model_->rowCount() > 0;
        if (key->key() == Qt::Key_Down && key->modifiers() == Qt::NoModifier && results) {
            // The chosen station's row when it is listed (the list keeps it
            // current), else the first result; either way the chosen one.
            list_->setFocus(Qt::TabFocusReason);
            // With no current row, the first row is taken, so Down always lands on a row.
            if (!list_->currentIndex().isValid())
                list_->setCurrentIndex(model_->index(0));
            list_->scrollTo(list_->currentIndex());
            return true;
        }
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            if (!search_->text().isEmpty())
                radio_->setQuery(QString());
            else if (results)
                list_->setFocus(Qt::TabFocusReason);
            else
                tabs_->tabs()[size_t(radio_->filter().value())]->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    // Every other event, and other keys in the field, go on to the default handling.
    return QWidget::eventFilter(watched, event);
}

} // namespace vantuli
