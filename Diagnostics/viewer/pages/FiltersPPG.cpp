/*
 * Runs the Filter page as a thin layer of widgets over the FilterLines model. Opening the page
 * registers it with the first object's control, fills the field list and reads the current filter
 * into lines. A button or double-click changes the model first; only if that succeeds are the list
 * redrawn, the buttons updated and the page marked dirty. Nothing reaches the control until Apply,
 * which writes the joined text to every object that has a viewer and a different filter. Closing
 * the page undoes the registration and clears the widget pointers that other methods test.
 */
#include "Diagnostics/viewer/pages/FiltersPPG.h"

#include "Diagnostics/viewer/document/ViewerStrings.h"
#include "Diagnostics/viewer/pages/ColumnWalk.h"
#include "Diagnostics/viewer/pages/PageHelp.h"
#include "Diagnostics/viewer/pages/PageObjects.h"
#include "platform/com/Bstr.h"
#include "platform/ui/ProcessPrompts.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace kv::diagnostics::viewer {

using kv::com::Bstr;

namespace {

constexpr LONG kChainColumn = 2;  // cannot be filtered
constexpr UINT kMbOk = 0x0;

QString text(std::uint32_t id)
{
    return QString::fromStdU16String(viewerString(id));
}

QString qs(std::u16string_view value)
{
    // The length is passed because a string view need not end in a null character.
    return QString::fromUtf16(value.data(), qsizetype(value.size()));
}

bool equalsNoCase(std::u16string_view a, std::u16string_view b)
{
    return QString::compare(qs(a), qs(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

CFiltersPPG::CFiltersPPG()
{
    info_.title = viewerString(kIdsFilterTitle);
    info_.helpFile = viewerString(kIdsGeneralHelpFile);
    info_.docString = viewerString(kIdsFilterDocString);
    info_.helpContext = kHelpContext;
    info_.size = {600, 325};
}

CFiltersPPG::~CFiltersPPG()
{
    // This has to happen in this destructor: once it has finished, virtual calls no longer reach
    // this class's pageClosing.
    if (pageWidget())
        Deactivate();
}

QWidget* CFiltersPPG::createPage(QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setObjectName(kDialogId);
    auto* grid = new QGridLayout(page);

    fields_ = new QListWidget(page);
    fields_->setObjectName("205");
    // Sorting means that a row number says nothing about the column's index, so each item carries
    // its field name as data.
    fields_->setSortingEnabled(true);
    add_ = new QPushButton(text(kIdsLabelAddCondition), page);
    add_->setObjectName("226");
    grid->addWidget(new QLabel(text(kIdsLabelFields), page), 0, 0);
    grid->addWidget(fields_, 1, 0);
    grid->addWidget(add_, 2, 0, Qt::AlignLeft);

    conditions_ = new QListWidget(page);
    conditions_->setObjectName("207");
    grid->addWidget(new QLabel(text(kIdsLabelRecordsWhere), page), 0, 1);
    grid->addWidget(conditions_, 1, 1);

    auto* buttons = new QVBoxLayout;
    // Takes the member by reference, so one call creates the button, stores its pointer and
    // appends it to the column; the order of the calls is the order on screen.
    const auto button = [&](QPushButton*& member, const char* id, std::uint32_t label) {
        member = new QPushButton(text(label), page);
        member->setObjectName(id);
        buttons->addWidget(member);
    };
    button(modify_, "208", kIdsLabelModify);
    button(remove_, "227", kIdsLabelRemoveCondition);
    button(and_, "211", kIdsLabelAnd);
    button(or_, "210", kIdsLabelOr);
    button(open_, "212", kIdsLabelOpenParen);
    button(close_, "213", kIdsLabelCloseParen);
    button(not_, "214", kIdsLabelNot);
    buttons->addStretch();
    grid->addLayout(buttons, 1, 2);
    grid->setColumnStretch(0, 2);
    grid->setColumnStretch(1, 3);

    // Kept from the template, hidden and without handlers.
    auto* live = new QCheckBox(text(kIdsLabelLiveData), page);
    live->setObjectName("202");
    live->hide();
    for (const auto& [id, label] : {std::pair{"228", kIdsLabelAdd}, std::pair{"229", kIdsLabelRemove}}) {
        auto* hidden = new QPushButton(text(label), page);
        hidden->setObjectName(id);
        hidden->hide();
    }

    // The page is the context object of these connections, so they end when it is destroyed and
    // cannot fire into a closed page.
    QObject::connect(fields_, &QListWidget::currentRowChanged, page, [this] { updateButtons(); });
    QObject::connect(fields_, &QListWidget::itemDoubleClicked, page, [this] { addCondition(); });
    QObject::connect(conditions_, &QListWidget::currentRowChanged, page, [this](int row) {
        // Filling the list moves its current row; without this check showLines would overwrite the
        // model's selection while drawing it.
        if (showing_)
            return;
        lines_.select(row);
        updateButtons();
    });
    QObject::connect(conditions_, &QListWidget::itemDoubleClicked, page, [this] { modifyCondition(); });
    QObject::connect(add_, &QPushButton::clicked, page, [this] { addCondition(); });
    QObject::connect(modify_, &QPushButton::clicked, page, [this] { modifyCondition(); });
    QObject::connect(remove_, &QPushButton::clicked, page, [this] { removeCondition(); });
    // The connector is stored as a number: 0 for AND, 1 for OR.
    QObject::connect(and_, &QPushButton::clicked, page, [this] { setConnector(0); });
    QObject::connect(or_, &QPushButton::clicked, page, [this] { setConnector(1); });
    QObject::connect(open_, &QPushButton::clicked, page, [this] { toggleOpen(); });
    QObject::connect(close_, &QPushButton::clicked, page, [this] { toggleClose(); });
    QObject::connect(not_, &QPushButton::clicked, page, [this] { toggleNot(); });

    lines_.clear();
    showLines();
    if (const auto support = objectAs<IDiagnosticsViewerSupport>(firstObject())) {
        support->SetFilterControl(this);
        // The flag does two things in LoadListBox: it lets the call past the window check while
        // this method is still building the page, and it makes the call read the filter as well.
        // Later calls from the control refresh only the fields, so conditions being edited are
        // kept.
        initialising_ = true;
        LoadListBox();
        initialising_ = false;
    }
    updateButtons();
    return page;
}

HRESULT CFiltersPPG::LoadListBox()
{
    // Nothing once the page's window is gone.
    if (!pageWidget() && !initialising_)
        return S_OK;
    fields_->clear();
    IUnknown* object = firstObject();
    const auto viewer = viewerOf(object);
    if (!viewer)
        return S_OK;
    const auto support = objectAs<IDiagnosticsViewerSupport>(object);
    if (const auto columns = viewerColumns(*viewer)) {
        LONG count = 0;
        columns->get_Count(&count);
        // One object serves the whole walk, so that a shared title met at a later index is
        // recognised as a repeat.
        ListedTitles titles(support.get());
        for (LONG i = 0; i < count; ++i) {
            if (i == kChainColumn)
                continue;
            const auto column = columnAt(*columns, i);
            const auto title = column ? columnText(*column, &IColumn::get_HeaderText) : std::nullopt;
            const auto field = column ? columnText(*column, &IColumn::get_FieldName) : std::nullopt;
            // A column that lacks either text ends the walk; the fields added before it stay in
            // the list.
            if (!title || !field)
                break;
            if (!titles.listed(*title))
                continue;
            auto* item = new QListWidgetItem(qs(*title));
            item->setData(Qt::UserRole, qs(*field));
            fields_->addItem(item);
            // Entries are added or replaced but not removed, because the conditions are given a
            // pointer to this table and may name fields that a later refresh no longer lists.
            names_[*field] = *title;
        }
    }
    // This must follow the column walk: read drops conditions whose field has no entry in names_.
    if (initialising_) {
        Bstr filter;
        viewer->get_Filter(filter.out());
        lines_.clear();
        lines_.read(filter.view(), names_, [this](const std::u16string& field) { return conditionType(field); });
        showLines();
    }
    updateButtons();
    return S_OK;
}

// The control's own answer wins if it names a type. Otherwise a few known field names are matched
// without regard to case, and whatever remains is treated as a string.
std::pair<std::u16string, std::u16string> CFiltersPPG::conditionType(const std::u16string& fieldName) const
{
    const auto support = objectAs<IDiagnosticsViewerSupport>(firstObject());
    if (!support)
        return {u"String", u""};
    Bstr type, schema;
    if (SUCCEEDED(support->GetFieldType(Bstr(fieldName).get(), type.out(), schema.out())) && !type.view().empty())
        return {std::u16string(type.view()), std::u16string(schema.view())};
    if (equalsNoCase(fieldName, u"provider"))
        return {u"provider", u""};
    if (equalsNoCase(fieldName, u"datetime"))
        return {u"DateTime", u""};
    if (equalsNoCase(fieldName, u"verbosity"))
        return {u"Number", u""};
    // These two fields take their list of values from the control's standard enumerations, which
    // becomes the schema of the condition.
    if (equalsNoCase(fieldName, u"severity") || equalsNoCase(fieldName, u"audience")) {
        Bstr standard;
        support->GetStandardEnum(Bstr(fieldName).get(), standard.out());
        return {u"Enumeration", std::u16string(standard.view())};
    }
    return {u"String", u""};
}

void CFiltersPPG::showLines()
{
    if (!conditions_)
        return;
    showing_ = true;
    conditions_->clear();
    for (int line = 0; line < lines_.count(); ++line)
        conditions_->addItem(qs(lines_.displayText(line)));
    // A model without a selection gives -1, which leaves the list without a current row.
    conditions_->setCurrentRow(lines_.selected());
    showing_ = false;
}

void CFiltersPPG::updateButtons()
{
    // Also reached when no page is open; the button pointers are set together and cleared
    // together, so testing one is enough.
    if (!add_)
        return;
    const FilterButtons state = lines_.buttons(fields_->currentRow() >= 0);
    add_->setEnabled(state.add);
    for (QPushButton* b : {modify_, remove_, open_, close_, not_})
        b->setEnabled(state.change);
    and_->setEnabled(state.connector);
    or_->setEnabled(state.connector);
}

void CFiltersPPG::changed()
{
    // Runs after the model has changed. showLines suppresses the row signal, so the buttons must
    // be updated explicitly.
    showLines();
    updateButtons();
    setDirty(true);
}

void CFiltersPPG::addCondition()
{
    if (!fields_ || !fields_->currentItem())
        return;
    const auto dialogs = kv::ui::processDialogPrompter();
    const auto prompts = kv::ui::processPromptService();
    if (!dialogs || !prompts)
        return;
    const std::u16string field = fields_->currentItem()->data(Qt::UserRole).toString().toStdU16String();
    auto [typeWord, schema] = conditionType(field);
    kv::diagnostics::viewer::EditorContext context{*dialogs, *prompts, pageWidget()};
    auto condition = CFilterCondition::Create(context, &names_, field, std::move(typeWord), std::move(schema));
    // No condition came back from the editor, so the list and the dirty state stay as they were.
    if (!condition)
        return;
    lines_.insert(std::move(condition));
    changed();
}

void CFiltersPPG::modifyCondition()
{
    if (lines_.selected() <= 0 || lines_.selected() >= lines_.count())
        return;
    const auto dialogs = kv::ui::processDialogPrompter();
    const auto prompts = kv::ui::processPromptService();
    if (!dialogs || !prompts)
        return;
    kv::diagnostics::viewer::EditorContext context{*dialogs, *prompts, pageWidget()};
    // The condition is edited in place; the page becomes dirty only when Edit reports a change.
    if (lines_.at(lines_.selected()).Edit(context))
        changed();
}

void CFiltersPPG::setConnector(std::int32_t connector)
{
    if (lines_.setConnector(connector))
        changed();
}

void CFiltersPPG::toggleOpen()
{
    if (lines_.toggleOpen())
        changed();
}

void CFiltersPPG::toggleClose()
{
    if (lines_.toggleClose())
        changed();
}

void CFiltersPPG::toggleNot()
{
    if (lines_.toggleNot())
        changed();
}

void CFiltersPPG::removeCondition()
{
    if (lines_.remove())
        changed();
}

HRESULT CFiltersPPG::Apply()
{
    const std::u16string wanted = lines_.filterText();
    // Checked before any object is touched, so a refused filter leaves all of them unchanged and
    // the page dirty. The test compares totals only: ")(" passes, "((a)" does not.
    if (!parenthesesMatch(wanted)) {
        if (const auto prompts = kv::ui::processPromptService()) {
            kv::ui::MessageBoxRequest request;
            request.text = viewerString(kIdsParenthesesUnequal);
            request.style = kMbOk;
            prompts->show(request);
        }
        return E_FAIL;
    }
    for (const auto& object : objects()) {
        const auto viewer = viewerOf(object.get());
        if (!viewer)
            continue;
        Bstr current;
        viewer->get_Filter(current.out());
        // Skips the reload for an object that already has this text. The comparison is exact,
        // including the space after the last term.
        if (current.view() == wanted)
            continue;
        // A refusal stops the loop before setDirty(false), so the page can be applied again;
        // objects handled earlier keep the new filter.
        if (const HRESULT hr = viewer->put_Filter(Bstr(wanted).get()); FAILED(hr))
            return hr;
        viewer->LoadMessages();
    }
    setDirty(false);
    return S_OK;
}

HRESULT CFiltersPPG::Help(LPCOLESTR)
{
    return showPageHelp(kIdsGeneralHelpFile, info_.helpContext);
}

void CFiltersPPG::pageClosing()
{
    // The control must not call a page whose window is gone.
    if (const auto support = objectAs<IDiagnosticsViewerSupport>(firstObject()))
        support->SetFilterControl(nullptr);
    // The pointers are cleared because the widgets go with the page; showLines, updateButtons and
    // addCondition test them before use.
    lines_.clear();
    fields_ = conditions_ = nullptr;
    add_ = modify_ = remove_ = and_ = or_ = open_ = close_ = not_ = nullptr;
}

}  // namespace kv::diagnostics::viewer
