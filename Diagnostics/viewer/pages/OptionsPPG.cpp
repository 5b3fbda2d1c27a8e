/*
 * Shows the settings of the first attached object in the page's widgets and writes them back to
 * the attached viewers on Apply. createPage builds and connects the widgets, then fillPage loads
 * them while initialising_ keeps their signals from marking the page dirty. Most edits wait for
 * Apply, but group choices and the printer font go to the first object at once. The settings text
 * of the message source has no editable widget: it lives in specific_ and is joined with the
 * selected class when applied. pageClosing informs the object and then clears the widget pointers,
 * whose null state tells other methods that no page is open.
 */
#include "Diagnostics/viewer/pages/OptionsPPG.h"

#include "Diagnostics/viewer/document/ViewerStrings.h"
#include "Diagnostics/viewer/pages/PageHelp.h"
#include "Diagnostics/viewer/pages/PageObjects.h"
#include "Diagnostics/viewer/pages/SourceControl.h"
#include "Diagnostics/viewer/printing/DiagnosticsPrintDlg.h"
#include "platform/com/Memory.h"
#include "platform/com/SafeArray.h"
#include "platform/ui/ProcessPrompts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kv::diagnostics::viewer {

using kv::com::Bstr;
using kv::com::ComPtr;
using kv::com::Variant;

namespace {

QString text(std::uint32_t id)
{
    return QString::fromStdU16String(viewerString(id));
}

QString qs(std::u16string_view value)
{
    return QString::fromUtf16(value.data(), qsizetype(value.size()));
}

VARIANT_BOOL variantBool(const QCheckBox* box)
{
    return box->isChecked() ? VARIANT_TRUE : VARIANT_FALSE;
}

// The length comes from the BSTR itself, so embedded null characters survive. A null BSTR has
// length 0 and gives an empty string.
std::u16string bstrText(BSTR value)
{
    return std::u16string(value ? value : u"", SysStringLen(value));
}

// The names held by a VARIANT holding a SAFEARRAY of VARIANT texts, in order.
std::vector<std::u16string> arrayTexts(const VARIANT& value)
{
    std::vector<std::u16string> names;
    if (!(value.vt & VT_ARRAY) || !value.parray)
        return names;
    // The starting bounds describe an empty range, so if the calls fail without setting them the
    // loop does not run. With bounds 0 and 2 it reads three elements.
    LONG low = 0, high = -1;
    SafeArrayGetLBound(value.parray, 1, &low);
    SafeArrayGetUBound(value.parray, 1, &high);
    for (LONG i = low; i <= high; ++i) {
        Variant item;
        // SafeArrayGetElement copies the element into item, which is why each pass has its own
        // Variant. Elements that are not text are skipped, so the result can be shorter than the
        // array.
        if (SUCCEEDED(SafeArrayGetElement(value.parray, &i, &item)) && item.vt == VT_BSTR)
            names.push_back(bstrText(item.bstrVal));
    }
    return names;
}

bool equalsNoCase(std::u16string_view a, std::u16string_view b)
{
    return QString::compare(qs(a), qs(b), Qt::CaseInsensitive) == 0;
}


}  // namespace

COptionsPPG::COptionsPPG(SourceServices services) : services_(std::move(services))
{
    info_.title = viewerString(kIdsGeneralTitle);
    info_.helpFile = viewerString(kIdsGeneralHelpFile);
    info_.docString = viewerString(kIdsGeneralDocString);
    info_.helpContext = kHelpContext;
    info_.size = {600, 325};
}

COptionsPPG::~COptionsPPG()
{
    // This must happen in this destructor: once a base class destructor runs, virtual calls no
    // longer reach the overrides of this class.
    if (pageWidget())
        Deactivate();
}

QWidget* COptionsPPG::createPage(QWidget* parent)
{
    // The page is the Qt ancestor of all widgets made here and deletes them with itself; the
    // members are plain pointers that own nothing.
    auto* page = new QWidget(parent);
    page->setObjectName(kDialogId);
    auto* columns = new QHBoxLayout(page);
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);

    // The message source and its settings.
    source_ = new QComboBox(page);
    source_->setObjectName("203");
    auto* configure = new QPushButton(QStringLiteral("..."), page);
    configure->setObjectName("204");
    configure->setMaximumWidth(32);
    auto* sourceRow = new QHBoxLayout;
    sourceRow->addWidget(source_, 1);
    sourceRow->addWidget(configure);
    left->addWidget(new QLabel(text(kIdsLabelMessageSource), page));
    left->addLayout(sourceRow);
    left->addWidget(new QLabel(text(kIdsLabelSourceConfiguration), page));
    description_ = new QPlainTextEdit(page);
    description_->setObjectName("216");
    description_->setReadOnly(true);
    description_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    description_->setMaximumHeight(70);
    left->addWidget(description_);

    // The options.
    newestFirst_ = new QCheckBox(text(kIdsLabelMostRecentFirst), page);
    newestFirst_->setObjectName("235");
    preview_ = new QCheckBox(text(kIdsLabelPreview), page);
    preview_->setObjectName("213");
    details_ = new QCheckBox(text(kIdsLabelDetailsPane), page);
    details_->setObjectName("218");
    height_ = new QLineEdit(page);
    height_->setObjectName("214");
    // With digits only and at most three of them, the text is empty or a number from 0 to 999,
    // which Apply relies on when it narrows the value to SHORT.
    height_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), height_));
    height_->setMaxLength(3);
    height_->setMaximumWidth(50);
    auto* percent = new QLabel(text(kIdsLabelPercent), page);
    percent->setObjectName("245");
    locked_ = new QCheckBox(text(kIdsLabelLockLayout), page);
    locked_->setObjectName("217");
    auto* heightRow = new QHBoxLayout;
    heightRow->addSpacing(20);
    heightRow->addWidget(new QLabel(text(kIdsLabelHeight), page));
    heightRow->addWidget(height_);
    heightRow->addWidget(percent);
    heightRow->addStretch();
    left->addWidget(newestFirst_);
    left->addWidget(preview_);
    left->addWidget(details_);
    left->addLayout(heightRow);
    left->addWidget(locked_);
    left->addStretch();

    // The field groups.
    auto* groupsLabel = new QLabel(text(kIdsLabelGroups), page);
    groupsLabel->setObjectName("244");
    right->addWidget(groupsLabel);
    groups_ = new QListWidget(page);
    groups_->setObjectName("256");
    groups_->setSelectionMode(QAbstractItemView::SingleSelection);
    groups_->setToolTip(text(kIdsLabelGroupColumn));
    right->addWidget(groups_, 1);
    auto* unused = new QListWidget(page);
    unused->setObjectName("238");
    unused->hide();

    // The printer font.
    auto* fontBox = new QGroupBox(text(kIdsLabelPrinterFont), page);
    fontBox->setObjectName("257");
    auto* fontGrid = new QGridLayout(fontBox);
    const std::pair<const char*, std::uint32_t> labels[] = {
        {"259", kIdsFontName}, {"260", kIdsFontSize}, {"261", kIdsFontStyle}};
    // Addresses of the label members, so that the loop below can create each label and store it in
    // its member in one step.
    QLabel** values[] = {&fontName_, &fontSize_, &fontStyle_};
    const char* valueIds[] = {"262", "263", "264"};
    for (int row = 0; row < 3; ++row) {
        auto* label = new QLabel(text(labels[row].second), fontBox);
        label->setObjectName(labels[row].first);
        *values[row] = new QLabel(fontBox);
        (*values[row])->setObjectName(valueIds[row]);
        fontGrid->addWidget(label, row, 0);
        fontGrid->addWidget(*values[row], row, 1);
    }
    auto* fontButton = new QPushButton(text(kIdsFontButton), fontBox);
    fontButton->setObjectName("258");
    fontGrid->addWidget(fontButton, 0, 2, Qt::AlignRight);
    fontGrid->setColumnStretch(1, 1);
    right->addWidget(fontBox);

    // The page is the context object of these connections, so they end when it is destroyed and no
    // lambda runs for a page that is gone. The index also changes when fillPage adds and selects
    // entries, hence the test. After a user's choice the description is cleared because it belongs
    // to the source selected before.
    QObject::connect(source_, &QComboBox::currentIndexChanged, page, [this] {
        if (initialising_)
            return;
        description_->clear();
        markDirty();
    });
    QObject::connect(configure, &QPushButton::clicked, page, [this] { configureSource(); });
    // Qt emits clicked for user actions but not for setChecked, so loading these boxes in fillPage
    // does not come through here.
    for (QCheckBox* box : {preview_, locked_, newestFirst_})
        QObject::connect(box, &QCheckBox::clicked, page, [this] { markDirty(); });
    QObject::connect(details_, &QCheckBox::clicked, page, [this] {
        height_->setEnabled(details_->isChecked());
        markDirty();
    });
    QObject::connect(height_, &QLineEdit::textChanged, page, [this] { markDirty(); });
    QObject::connect(groups_, &QListWidget::itemChanged, page, [this] { onGroupCheckChanged(); });
    QObject::connect(fontButton, &QPushButton::clicked, page, [this] { chooseFont(); });

    // Must come last, since it writes to the widgets created above.
    fillPage();
    return page;
}

void COptionsPPG::fillPage()
{
    // Setting the height text, adding sources and checking groups all emit signals that are
    // already connected. The flag makes their handlers return without effect until the page is
    // loaded.
    initialising_ = true;
    const bool wasDirty = dirty();
    IUnknown* object = objects().empty() ? nullptr : objects().front().get();
    const auto viewer = viewerOf(object);
    if (viewer) {
        if (const auto withFont = objectAs<IObDiagnosticsViewer>(object))
            showFontInfo(*withFont);
        if (const auto support = objectAs<IDiagnosticsViewerSupport>(object))
            fillGroups(*support);

        // Reset before each getter, so that one which fails without writing leaves its box
        // unchecked instead of repeating the previous property's value.
        VARIANT_BOOL flag = VARIANT_FALSE;
        viewer->get_DetailViewVisible(&flag);
        details_->setChecked(flag);
        flag = VARIANT_FALSE;
        viewer->get_LayoutLocked(&flag);
        locked_->setChecked(flag);
        flag = VARIANT_FALSE;
        viewer->get_MessagePreviewVisible(&flag);
        preview_->setChecked(flag);
        SHORT height = 0;
        viewer->get_DetailViewHeight(&height);
        height_->setText(QString::number(height));

        Bstr connection;
        viewer->get_ConnectionString(connection.out());
        const MessageSource current = readSourceControl(connection.view());
        // Kept here because the page shows only a description of these settings, never the text
        // itself; Apply needs it to rebuild the connection string.
        specific_ = current.specific;
        for (const SourceEntry& entry : readableSources(services_)) {
            source_->addItem(qs(entry.name), qs(entry.clsid));
        }
        source_->model()->sort(0);
        // Looked up only after sorting, because sorting moves the rows. A class that is not in the
        // list gives index -1, which also undoes the selection Qt makes when the first entry is
        // added to an empty box.
        source_->setCurrentIndex(source_->findData(qs(current.clsid), Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive));
        if (const auto description = describeSource(services_, current.clsid, specific_))
            description_->setPlainText(qs(*description));

        ObdvMessagePositionConstants position = obdvMessagePostionNewest;
        viewer->get_InitialMessagePosition(&position);
        newestFirst_->setChecked(position == obdvMessagePostionNewest);
    }
    initialising_ = false;
    // If loading made a clean page dirty, it is set back to clean and the site is told. A page
    // that was dirty beforehand stays so.
    if (dirty() && !wasDirty) {
        setDirty(false);
        if (pageSite())
            pageSite()->OnStatusChange(PROPPAGESTATUS_CLEAN);
    }
}

void COptionsPPG::fillGroups(IDiagnosticsViewerSupport& support)
{
    Variant names;
    if (FAILED(support.get_Groups(&names)))
        return;
    for (const std::u16string& name : arrayTexts(names)) {
        // Compared without regard to case, so "Base" is left out as well. A group left out here
        // has no list item and so is not among the names that onGroupCheckChanged writes.
        if (equalsNoCase(name, u"base"))
            continue;
        VARIANT_BOOL selected = VARIANT_FALSE, shared = VARIANT_FALSE;
        // If the call fails without writing, the group is shown unchecked. The shared flag is
        // requested by the interface but not used here.
        support.get_IsSelectedGroup(Bstr(name).get(), &selected, &shared);
        auto* item = new QListWidgetItem(qs(name), groups_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(selected ? Qt::Checked : Qt::Unchecked);
    }
}

void COptionsPPG::showFontInfo(IObDiagnosticsViewer& viewer)
{
    // Each early return leaves font_ and the three labels as they were.
    ComPtr<IFontDisp> display;
    if (FAILED(viewer.get_DefaultPrinterFont(display.put())) || !display)
        return;
    const auto font = objectAs<IFont>(display.get());
    if (!font)
        return;
    Bstr name;
    CY size{};
    BOOL italic = FALSE, underline = FALSE, strike = FALSE;
    font->get_Name(name.out());
    font->get_Size(&size);
    font->get_Weight(&font_.weight);
    font->get_Italic(&italic);
    font->get_Underline(&underline);
    font->get_Strikethrough(&strike);
    font_.name = std::u16string(name.view());
    // Kept in tenths of a point.
    font_.size = size.int64 / 1000 * 1000;
    font_.italic = italic;
    font_.underline = underline;
    font_.strikethrough = strike;
    showFont();
}

void COptionsPPG::showFont()
{
    fontName_->setText(qs(font_.name));
    // Shows whole points, rounded down: 10.5 points are stored as 105000, which gives 105 and then
    // 10. font_ itself keeps the half point.
    fontSize_->setText(QString::number(font_.size / 1000 / 10));
    fontStyle_->setText(qs(fontStyleText(font_.weight, font_.italic)));
}

void COptionsPPG::chooseFont()
{
    // The labels exist only while a page is open, and showFont below writes to them.
    if (!fontName_)
        return;
    QFont start(qs(font_.name));
    // The integer division gives tenths of a point and the floating one gives points: 105000
    // becomes 105 and then 10.5.
    start.setPointSizeF(double(font_.size / 1000) / 10.0);
    // Qt accepts weights from 1 to 1000, so a stored 0 becomes 1.
    start.setWeight(QFont::Weight(std::clamp<int>(font_.weight, 1, 1000)));
    start.setItalic(font_.italic);
    start.setUnderline(font_.underline);
    start.setStrikeOut(font_.strikethrough);
    QFontDialog dialog(start, pageWidget());
    dialog.setObjectName("ChooseFont");
    const auto dialogs = kv::ui::processDialogPrompter();
    // Without a prompter the dialog is not run and font_ stays unchanged, as it does when the user
    // cancels.
    if (dialogs && dialogs->exec(dialog) == QDialog::Accepted) {
        const QFont chosen = dialog.currentFont();
        font_.name = chosen.family().toStdU16String();
        // Rounded, not truncated, because a floating-point product may fall just under the whole
        // number: 104.9999 still becomes 105 and is stored as 105000.
        font_.size = std::llround(chosen.pointSizeF() * 10.0) * 1000;
        font_.weight = SHORT(chosen.weight());
        font_.italic = chosen.italic();
        font_.underline = chosen.underline();
        font_.strikethrough = chosen.strikeOut();
    }
    showFont();
    // Stored at once, chosen or not.
    const auto viewer = objectAs<IObDiagnosticsViewer>(objects().empty() ? nullptr : objects().front().get());
    if (!viewer)
        return;
    // A copy, so that the character set is changed only in the font handed to the viewer and not
    // in font_.
    kv::com::FontValues stored = font_;
    stored.charset = 0;
    ComPtr<kv::com::StdFont> font;
    if (FAILED(kv::com::tryMake(font, stored)))
        return;
    viewer->put_DefaultPrinterFont(static_cast<IFontDisp*>(font.get()));
}

void COptionsPPG::configureSource()
{
    const std::u16string clsid = selectedClsid();
    if (clsid.empty())
        return;
    // The full qualification is needed because this method has the same name and would otherwise
    // hide the free function. An empty result leaves specific_, the description and the dirty
    // state untouched.
    const auto chosen = kv::diagnostics::viewer::configureSource(services_, clsid, specific_);
    if (!chosen)
        return;
    specific_ = *chosen;
    // If the class cannot describe the new settings, the box is emptied so that it does not go on
    // describing the old ones.
    description_->setPlainText(qs(describeSource(services_, clsid, specific_).value_or(u"")));
    markDirty();
}

void COptionsPPG::onGroupCheckChanged()
{
    // Without this test, loading would write incomplete selections back: with three selected
    // groups, checking the first item in fillGroups would store a selection of that one alone.
    if (initialising_)
        return;
    const auto support = objectAs<IDiagnosticsViewerSupport>(objects().empty() ? nullptr : objects().front().get());
    Variant chosen;
    std::vector<QString> names;
    // The complete selection is rebuilt from the list each time, not just the item that changed.
    for (int i = 0; i < groups_->count(); ++i)
        if (groups_->item(i)->checkState() != Qt::Unchecked)
            names.push_back(groups_->item(i)->text());
    chosen.vt = VT_ARRAY | VT_VARIANT;
    // The bounds start at 0: two checked groups out of four give an array with indexes 0 and 1,
    // and no checked group gives an array without elements.
    chosen.parray = SafeArrayCreateVector(VT_VARIANT, 0, ULONG(names.size()));
    if (!chosen.parray)
        return;
    for (LONG i = 0; i < LONG(names.size()); ++i) {
        Variant name{std::u16string_view(names[std::size_t(i)].toStdU16String())};
        // SafeArrayPutElement stores a copy, so the local name may go away at the end of the pass.
        SafeArrayPutElement(chosen.parray, &i, &name);
    }
    if (support)
        support->put_SelectedGroups(&chosen);
    markDirty();
}

void COptionsPPG::markDirty()
{
    if (!initialising_)
        setDirty(true);
}

std::u16string COptionsPPG::selectedClsid() const
{
    // Empty when no page is open or no source is selected; configureSource then does nothing.
    return source_ && source_->currentIndex() >= 0 ? source_->currentData().toString().toStdU16String() : u"";
}

HRESULT COptionsPPG::Apply()
{
    // Apart from a clean page, this covers a page that is not open, whose widgets cannot be read.
    if (!dirty() || !source_)
        return S_OK;
    // Built once, since each attached viewer gets the same source and settings.
    const std::u16string wanted = sourceControlText({selectedClsid(), specific_});
    for (const auto& object : objects()) {
        const auto viewer = viewerOf(object.get());
        if (!viewer)
            continue;
        viewer->put_OptionsChanged(VARIANT_TRUE);
        viewer->put_DetailViewVisible(variantBool(details_));
        viewer->put_LayoutLocked(variantBool(locked_));
        viewer->put_MessagePreviewVisible(variantBool(preview_));
        // A height the control refuses fails the Apply: the page stays dirty, so the
        // user can correct it.
        if (const HRESULT hr = viewer->put_DetailViewHeight(SHORT(height_->text().toInt())); FAILED(hr))
            return hr;

        // Position and source are compared with the viewer's own values, so messages are loaded
        // again only if one of them differs, and once even if both do. The load comes after both
        // writes so that it uses the new values.
        bool reload = false;
        const auto position = newestFirst_->isChecked() ? obdvMessagePostionNewest : obdvMessagePostionOldest;
        ObdvMessagePositionConstants current = obdvMessagePostionNewest;
        viewer->get_InitialMessagePosition(&current);
        if (current != position) {
            viewer->put_InitialMessagePosition(position);
            reload = true;
        }
        Bstr connection;
        viewer->get_ConnectionString(connection.out());
        if (connection.view() != wanted) {
            viewer->put_ConnectionString(Bstr(wanted).get());
            reload = true;
        }
        if (reload)
            viewer->LoadMessages();
    }
    // Reached only when no viewer refused its height.
    setDirty(false);
    return S_OK;
}

HRESULT COptionsPPG::Help(LPCOLESTR)
{
    // The directory passed in is ignored; the help file comes from the string table.
    return showPageHelp(kIdsGeneralHelpFile, info_.helpContext);
}

void COptionsPPG::pageClosing()
{
    if (!objects().empty()) {
        IUnknown* object = objects().front().get();
        if (const auto viewer = viewerOf(object))
            viewer->put_OptionsChanged(VARIANT_FALSE);
        if (const auto support = objectAs<IDiagnosticsViewerSupport>(object))
            support->ReleasePPGInterface();
    }
    // The widgets belong to the page, so the pointers are only cleared, not deleted. Apply,
    // chooseFont and selectedClsid test them and do nothing or return empty text afterwards.
    source_ = nullptr;
    description_ = nullptr;
    newestFirst_ = preview_ = details_ = locked_ = nullptr;
    height_ = nullptr;
    groups_ = nullptr;
    fontName_ = fontSize_ = fontStyle_ = nullptr;
}

}  // namespace kv::diagnostics::viewer
