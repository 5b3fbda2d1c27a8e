/*
 * Runs the Columns page as widgets over the ColumnLists model. Opening it registers the page with
 * the first object's control and reads that control's columns, in display order, into a hidden and
 * a displayed list. User actions change the model, after which the widgets are refreshed from it
 * and the page is marked dirty. Apply then sends title, visibility, width and order to the columns
 * of each selected object. Closing the page withdraws the registration and empties the model.
 */
#include "Diagnostics/viewer/pages/LayoutPPG.h"

#include "Diagnostics/viewer/document/ViewerStrings.h"
#include "Diagnostics/viewer/pages/ColumnWalk.h"
#include "Diagnostics/viewer/pages/PageHelp.h"
#include "Diagnostics/viewer/pages/PageObjects.h"
#include "platform/com/Bstr.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace kv::diagnostics::viewer {

using kv::com::Bstr;
using kv::com::ComPtr;

namespace {

QString text(std::uint32_t id)
{
    return QString::fromStdU16String(viewerString(id));
}

QString qs(std::u16string_view value)
{
    return QString::fromUtf16(value.data(), qsizetype(value.size()));
}

void fill(QListWidget* list, const std::vector<ColumnLine>& lines, int selected)
{
    list->clear();
    for (const ColumnLine& line : lines)
        list->addItem(qs(line.title));
    // Set after the items exist, since a row can only become current once it is in the list; -1
    // selects nothing.
    list->setCurrentRow(selected);
}

// Sets the column from one line: visibility, width and, for a displayed line, position;
// a title that no column has is added.
void applyLine(IColumns& columns, const ColumnLine& line, bool visible, std::optional<LONG> position)
{
    const VARIANT_BOOL shown = visible ? VARIANT_TRUE : VARIANT_FALSE;
    const auto column = columnTitled(columns, line.title);
    // The lists come from the first object, so another object may lack a column of that title; it
    // is then created with the line's visibility and width, and no position is set.
    if (!column) {
        ComPtr<IDispatch> added;
        columns.Add(Bstr(line.title).get(), shown, LONG(line.width()), added.put());
        return;
    }
    column->put_Visible(shown);
    // A column without a settable width refuses 65535 and keeps its own.
    column->put_Width(LONG(line.width()));
    // Hidden lines come without a position, so theirs is left alone.
    if (position)
        column->put_Position(*position);
}

}  // namespace

CLayoutPPG::CLayoutPPG()
{
    info_.title = viewerString(kIdsColumnsTitle);
    info_.helpFile = viewerString(kIdsColumnsHelpFile);
    info_.docString = viewerString(kIdsColumnsDocString);
    info_.helpContext = kHelpContext;
    info_.size = {600, 325};
}

CLayoutPPG::~CLayoutPPG()
{
    // Done here because virtual calls stop reaching this class's pageClosing once its destructor
    // has finished.
    if (pageWidget())
        Deactivate();
}

QWidget* CLayoutPPG::createPage(QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setObjectName(kDialogId);
    auto* grid = new QGridLayout(page);

    hidden_ = new QListWidget(page);
    hidden_->setObjectName("221");
    displayed_ = new QListWidget(page);
    displayed_->setObjectName("220");
    add_ = new QPushButton(text(kIdsLabelAddColumn), page);
    add_->setObjectName("223");
    remove_ = new QPushButton(text(kIdsLabelRemoveColumn), page);
    remove_->setObjectName("222");
    up_ = new QPushButton(text(kIdsLabelMoveUp), page);
    up_->setObjectName("224");
    down_ = new QPushButton(text(kIdsLabelMoveDown), page);
    down_->setObjectName("225");
    width_ = new QLineEdit(page);
    width_->setObjectName("219");
    // Admits digits only, so no sign can be typed; an empty edit is accepted as well.
    width_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), width_));
    width_->setMaximumWidth(50);

    grid->addWidget(new QLabel(text(kIdsLabelHiddenColumns), page), 0, 0);
    grid->addWidget(hidden_, 1, 0);
    auto* between = new QVBoxLayout;
    between->addStretch();
    between->addWidget(add_);
    between->addWidget(remove_);
    between->addStretch();
    grid->addLayout(between, 1, 1);
    grid->addWidget(new QLabel(text(kIdsLabelDisplayedColumns), page), 0, 2);
    grid->addWidget(displayed_, 1, 2);
    auto* order = new QVBoxLayout;
    order->addStretch();
    order->addWidget(up_);
    order->addWidget(down_);
    order->addStretch();
    grid->addLayout(order, 1, 3);
    auto* widthRow = new QHBoxLayout;
    widthRow->addWidget(new QLabel(text(kIdsLabelColumnWidth), page));
    widthRow->addWidget(width_);
    widthRow->addStretch();
    grid->addLayout(widthRow, 2, 2);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 1);

    QObject::connect(hidden_, &QListWidget::currentRowChanged, page, [this](int row) {
        // fill clears and refills the list, which moves the current row; without this check those
        // signals would replace the selection being shown.
        if (showing_)
            return;
        lists_.hiddenSelected = row;
        updateControls();
    });
    QObject::connect(displayed_, &QListWidget::currentRowChanged, page, [this](int row) {
        if (showing_)
            return;
        lists_.displayedSelected = row;
        updateControls();
    });
    // The row handler has already stored the clicked row as the selection, so the move needs no
    // argument.
    QObject::connect(hidden_, &QListWidget::itemDoubleClicked, page, [this] {
        if (lists_.moveToDisplayed())
            changed();
    });
    QObject::connect(displayed_, &QListWidget::itemDoubleClicked, page, [this] {
        if (lists_.moveToHidden())
            changed();
    });
    QObject::connect(add_, &QPushButton::clicked, page, [this] {
        // A move that finds no selection changes nothing and must not make the page dirty; only
        // the controls are refreshed.
        lists_.moveToDisplayed() ? changed() : updateControls();
    });
    QObject::connect(remove_, &QPushButton::clicked, page, [this] {
        lists_.moveToHidden() ? changed() : updateControls();
    });
    QObject::connect(up_, &QPushButton::clicked, page, [this] {
        if (lists_.moveUp())
            changed();
    });
    QObject::connect(down_, &QPushButton::clicked, page, [this] {
        if (lists_.moveDown())
            changed();
    });
    // A width typed by the user; the edit filled by a selection changes nothing.
    QObject::connect(width_, &QLineEdit::textEdited, page, [this](const QString& value) {
        // An emptied edit converts to 0, so the selected column's width is 0 until digits are
        // typed.
        lists_.setSelectedWidth(value.toLong());
        setDirty(true);
    });

    // Starts from empty lists without a selection, so the page draws correctly even if no object
    // answers below.
    lists_ = {};
    showLists();
    if (const auto support = objectAs<IDiagnosticsViewerSupport>(firstObject())) {
        support->SetLayoutControl(this);
        // Lets LoadListBox past its window check while this method is still creating the page.
        opening_ = true;
        LoadListBox();
        opening_ = false;
    }
    updateControls();
    return page;
}

HRESULT CLayoutPPG::LoadListBox()
{
    // Nothing once the page's window is gone.
    if (!pageWidget() && !opening_)
        return S_OK;
    // Rebuilds both lists from the control, so moves and widths not yet applied are discarded. If
    // it fails partway, the lines read so far are still shown and the error is returned.
    const HRESULT hr = fillLists();
    lists_.hiddenSelected = lists_.hidden.empty() ? -1 : 0;
    lists_.displayedSelected = lists_.displayed.empty() ? -1 : 0;
    showLists();
    return hr;
}

HRESULT CLayoutPPG::fillLists()
{
    lists_ = {};
    IUnknown* object = firstObject();
    const auto viewer = viewerOf(object);
    if (!viewer)
        return S_OK;
    // Three digits limit a typed width to 0 to 999, well clear of the value 65535 that marks a
    // fixed width.
    width_->setMaxLength(3);
    const auto columns = viewerColumns(*viewer);
    if (!columns)
        return S_OK;
    const auto support = objectAs<IDiagnosticsViewerSupport>(object);
    ListedTitles titles(support.get());
    LONG count = 0;
    columns->get_Count(&count);
    // Finds for each position the column that holds it, because indexes need not follow display
    // order. If indexes 0, 1 and 2 have positions 2, 0 and 1, the columns are read in the order 1,
    // 2, 0.
    for (LONG p = 0; p < count; ++p) {
        ComPtr<IColumn> column;
        for (LONG i = 0; i < count && !column; ++i) {
            auto candidate = columnAt(*columns, i);
            LONG position = -1;
            if (candidate && SUCCEEDED(candidate->get_Position(&position)) && position == p)
                column = std::move(candidate);
        }
        // No column claims this position, so it is passed over and the following ones are still
        // read.
        if (!column)
            continue;
        auto title = columnText(*column, &IColumn::get_HeaderText);
        if (!title)
            return E_FAIL;
        LONG width = 0;
        column->get_Width(&width);
        // Cut to 16 bits so that a large width cannot spill into the flag at bit 16.
        std::uint32_t data = std::uint16_t(width);
        // Writing the column's own width back tests whether it can be set: E_UNEXPECTED marks it
        // as fixed, and any other result keeps the number.
        if (column->put_Width(width) == E_UNEXPECTED)
            data = kFixedWidth;
        VARIANT_BOOL visible = VARIANT_FALSE, base = VARIANT_FALSE;
        column->get_Visible(&visible);
        column->get_IsBaseField(&base);
        if (!titles.listed(*title))
            continue;
        // Added after the width is settled, since the fixed-width case replaces the whole value; a
        // fixed base column ends up as 0x1FFFF.
        if (base)
            data |= kBaseFieldFlag;
        (visible ? lists_.displayed : lists_.hidden).push_back({std::move(*title), data});
    }
    return S_OK;
}

void CLayoutPPG::showLists()
{
    if (!hidden_)
        return;
    // Both lists are filled under the flag, as each fill would otherwise report row changes to the
    // model. The controls are updated once afterwards, because the suppressed handlers did not do
    // it.
    showing_ = true;
    fill(hidden_, lists_.hidden, lists_.hiddenSelected);
    fill(displayed_, lists_.displayed, lists_.displayedSelected);
    showing_ = false;
    updateControls();
}

void CLayoutPPG::updateControls()
{
    if (!hidden_)
        return;
    const ColumnControls c = lists_.controls();
    up_->setEnabled(c.up);
    down_->setEnabled(c.down);
    remove_->setEnabled(c.remove);
    width_->setEnabled(c.widthEdit);
    add_->setEnabled(c.add);
    // Without a displayed selection there is no width to show and the old text stays, in a
    // disabled edit. setText does not emit textEdited, so showing a width does not make the page
    // dirty.
    if (c.widthShown)
        width_->setText(QString::number(*c.widthShown));
}

void CLayoutPPG::changed()
{
    showLists();
    setDirty(true);
}

HRESULT CLayoutPPG::Apply()
{
    // Every object receives the same layout, although the lists were read from the first one only;
    // objects without a column collection are passed over.
    for (const auto& object : objects()) {
        const auto viewer = viewerOf(object.get());
        const auto columns = viewer ? viewerColumns(*viewer) : nullptr;
        if (!columns)
            continue;
        // The list index becomes the position: the top line gets 0, the next 1, and so on. Hidden
        // columns follow after all displayed ones have been placed.
        for (std::size_t i = 0; i < lists_.displayed.size(); ++i)
            applyLine(*columns, lists_.displayed[i], true, LONG(i));
        for (const ColumnLine& line : lists_.hidden)
            applyLine(*columns, line, false, std::nullopt);
    }
    setDirty(false);
    return S_OK;
}

HRESULT CLayoutPPG::Help(LPCOLESTR)
{
    return showPageHelp(kIdsColumnsHelpFile, info_.helpContext);
}

void CLayoutPPG::pageClosing()
{
    // The control must not call a page whose window is gone.
    if (const auto support = objectAs<IDiagnosticsViewerSupport>(firstObject()))
        support->SetLayoutControl(nullptr);
    lists_ = {};
    // The widgets are destroyed with the page. showLists and updateControls test hidden_ alone, so
    // all these pointers must be cleared together.
    hidden_ = displayed_ = nullptr;
    width_ = nullptr;
    add_ = remove_ = up_ = down_ = nullptr;
}

}  // namespace kv::diagnostics::viewer
