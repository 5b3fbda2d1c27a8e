/*
 * Builds the print dialog in code and turns its controls into the caller's print choice. The
 * constructor fills the controls from the last printer selection and from the font the caller
 * lends. The choice leaves by two ways: printer, copies, collation and range are read through the
 * getters after the dialog closes, while the font button writes straight through the references
 * held here. Cancelling does not undo such a font change, so a caller that wants cancel to keep
 * the old font must pass copies.
 */
#include "Diagnostics/viewer/printing/DiagnosticsPrintDlg.h"

#include "Diagnostics/viewer/document/ViewerStrings.h"
#include "platform/ui/ProcessPrompts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <cmath>

namespace kv::diagnostics::viewer {
namespace {

QString text(std::uint32_t id)
{
    return QString::fromStdU16String(viewerString(id));
}

// Returns the widget in its own type, so an id can be given inside the expression that creates the
// widget or adds it to a layout.
template <class W>
W* named(W* widget, const char* id)
{
    widget->setObjectName(id);
    return widget;
}

// Three sheets numbered 1 to 3, twice: side by side when collated, else in pairs.
QPixmap collatePicture(bool collate)
{
    QPixmap picture(96, 36);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    QFont f;
    // Sized in pixels, not points, so that the digits fit the 13-pixel sheets at any screen
    // resolution.
    f.setPixelSize(10);
    p.setFont(f);
    // The bool picks the row: false is 0, the pairs, and true is 1, the two full runs.
    const int order[2][6] = {{1, 1, 2, 2, 3, 3}, {1, 2, 3, 1, 2, 3}};
    for (int i = 0; i < 6; ++i) {
        // Sheets stand 15 pixels apart, with 4 more after the third. The sixth starts at 2 + 75 +
        // 4 = 81 and, 13 wide, still fits the 96-pixel picture.
        QRect sheet(2 + i * 15 + (i >= 3 ? 4 : 0), 4, 13, 28);
        p.setPen(Qt::black);
        p.setBrush(Qt::white);
        p.drawRect(sheet);
        p.drawText(sheet, Qt::AlignCenter, QString::number(order[collate][i]));
    }
    return picture;
}

}  // namespace

// The border lies between 400 and 401: 400 and all below it, 0 included, read as not bold, and 401
// already reads as bold.
std::u16string fontStyleText(int weight, bool italic)
{
    if (weight <= 400)
        return viewerString(italic ? kIdsFontItalic : kIdsFontRegular);
    return viewerString(italic ? kIdsFontBoldItalic : kIdsFontBold);
}

// Both references are kept for the dialog's whole life, so the caller's objects must outlive it.
// The saved selection is only read here.
CDiagnosticsPrintDlg::CDiagnosticsPrintDlg(QWidget* owner, FontDialogData& fontData, report::PrintFont& font,
                                           const QStringList& printers, const std::optional<PrinterSelection>& saved)
    : QDialog(owner), fontData_(fontData), font_(font)
{
    setObjectName(kDialogId);
    setWindowTitle(text(kIdsPrintCaption));
    auto* layout = new QGridLayout(this);

    auto* printerLabel = new QLabel(text(kIdsPrintPrinter), this);
    printers_ = named(new QComboBox(this), kPrinterList);
    printers_->addItems(printers);
    // A saved printer may be gone by now, or be the empty name of a print without a dialog. If the
    // list lacks it, the combo box stays on its first entry.
    if (saved && printers.contains(saved->printer))
        printers_->setCurrentText(saved->printer);
    printerLabel->setBuddy(printers_);
    layout->addWidget(printerLabel, 0, 0);
    layout->addWidget(printers_, 0, 1, 1, 2);

    auto* range = named(new QGroupBox(text(kIdsPrintPageRange), this), "1072");
    auto* rangeLayout = new QVBoxLayout(range);
    // Radio buttons with the same parent exclude each other, which is why selectionOnly() needs to
    // ask just this one.
    selection_ = named(new QRadioButton(text(kIdsPrintSelection), range), "1057");
    currentPage_ = named(new QRadioButton(text(kIdsPrintCurrentPage), range), "1058");
    // The range is not part of PrinterSelection, so each new dialog starts on the current page
    // whatever was printed last.
    currentPage_->setChecked(true);
    // The sheet's "all pages" choice, which this dialog never offers.
    auto* allPages = named(new QPushButton(range), "1073");
    // It is a child of the group but in no layout: it can be found by its id, yet takes no room.
    allPages->hide();
    rangeLayout->addWidget(selection_);
    rangeLayout->addWidget(currentPage_);
    rangeLayout->addStretch();
    layout->addWidget(range, 1, 0);

    auto* copiesBox = new QWidget(this);
    auto* copiesLayout = new QGridLayout(copiesBox);
    auto* copiesLabel = named(new QLabel(text(kIdsPrintCopies), copiesBox), "1090");
    copies_ = named(new QSpinBox(copiesBox), "1153");
    // The range must come before the value. A spin box starts with 0 to 99 and clamps what it is
    // given, so a saved 150 would otherwise become 99.
    copies_->setRange(1, 9999);
    copies_->setValue(saved ? saved->copies : 1);
    copiesLabel->setBuddy(copies_);
    collate_ = named(new QCheckBox(text(kIdsPrintCollate), copiesBox), "1040");
    collate_->setChecked(saved && saved->collate);
    collatePicture_ = named(new QLabel(copiesBox), "1084");
    copiesLayout->addWidget(copiesLabel, 0, 0);
    copiesLayout->addWidget(copies_, 0, 1);
    copiesLayout->addWidget(collatePicture_, 1, 0);
    copiesLayout->addWidget(collate_, 1, 1);
    layout->addWidget(copiesBox, 1, 1, 1, 2);
    // Connected only after the saved state is set, so that state draws no picture by itself; the
    // call below draws the first one.
    connect(collate_, &QCheckBox::toggled, this, [this] { updateCollatePicture(); });
    updateCollatePicture();

    auto* fontGroup = named(new QGroupBox(text(kIdsPrintFontGroup), this), "257");
    auto* fontLayout = new QGridLayout(fontGroup);
    const std::pair<std::uint32_t, const char*> captions[] = {
        {kIdsFontName, "259"}, {kIdsFontSize, "260"}, {kIdsFontStyle, "261"}};
    // The three arrays run in step: face, size, style. Changing the order in one of them would put
    // values beside the wrong captions.
    QLabel** values[] = {&faceName_, &size_, &style_};
    const char* valueIds[] = {"262", "263", "264"};
    for (int i = 0; i < 3; ++i) {
        fontLayout->addWidget(named(new QLabel(text(captions[i].first), fontGroup), captions[i].second), i, 0);
        *values[i] = named(new QLabel(fontGroup), valueIds[i]);
        fontLayout->addWidget(*values[i], i, 1);
    }
    fontLayout->setColumnStretch(1, 1);
    auto* fontButton = named(new QPushButton(text(kIdsFontButton), fontGroup), "258");
    fontLayout->addWidget(fontButton, 0, 2);
    connect(fontButton, &QPushButton::clicked, this, [this] { OnFont(); });
    layout->addWidget(fontGroup, 2, 0, 1, 3);

    auto* buttons = new QDialogButtonBox(this);
    auto* print = named(buttons->addButton(text(kIdsPrintCaption), QDialogButtonBox::AcceptRole), "1");
    print->setDefault(true);
    named(buttons->addButton(QDialogButtonBox::Cancel), "2");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons, 3, 0, 1, 3);

    // Has to follow the loop above, which creates the three labels this writes to.
    UpdateFontInfo();
}

void CDiagnosticsPrintDlg::updateCollatePicture()
{
    collatePicture_->setPixmap(collatePicture(collate_->isChecked()));
}

// Reads through the references, so it shows what the caller's font holds at this moment. It must
// be called after each change, as nothing else refreshes the labels.
void CDiagnosticsPrintDlg::UpdateFontInfo()
{
    faceName_->setText(QString::fromStdU16String(font_.faceName));
    // Whole points only: 80 shows as 8, and 85 shows as 8 too.
    size_->setText(QString::number(fontData_.pointSize10 / 10));
    style_->setText(QString::fromStdU16String(fontStyleText(font_.weight, font_.italic)));
}

// Starts the chooser from the current font and, if it is accepted, writes the result back into the
// caller's objects at once, before the print dialog itself is accepted or cancelled.
void CDiagnosticsPrintDlg::OnFont()
{
    const auto dialogs = kv::ui::processDialogPrompter();
    if (!dialogs)
        return;
    QFont initial(QString::fromStdU16String(font_.faceName));
    // Divided by 10.0 to keep the fraction: 85 opens the chooser at 8.5 points.
    initial.setPointSizeF(fontData_.pointSize10 / 10.0);
    // Weight 0 is taken as 400, the normal weight; other values are held to 1 to 1000, the range
    // QFont accepts.
    initial.setWeight(QFont::Weight(std::clamp(font_.weight == 0 ? 400 : font_.weight, 1, 1000)));
    initial.setItalic(font_.italic);
    initial.setUnderline(font_.underline);
    initial.setStrikeOut(font_.strikeOut);
    QFontDialog chooser(initial, this);
    chooser.setObjectName(kChooseFontDialog);
    // Printers take scalable faces only.
    chooser.setOption(QFontDialog::ScalableFonts);
    if (dialogs->exec(chooser) == QDialog::Accepted) {
        const QFont chosen = chooser.currentFont();
        font_.faceName = chosen.family().toStdU16String();
        font_.weight = chosen.weight();
        font_.italic = chosen.italic();
        font_.underline = chosen.underline();
        font_.strikeOut = chosen.strikeOut();
        // A font sized in pixels answers -1 here, and then the old size stays. Otherwise the size
        // is rounded to tenths: 12 points become 120.
        if (chosen.pointSizeF() > 0)
            fontData_.pointSize10 = int(std::lround(chosen.pointSizeF() * 10));
    }
    UpdateFontInfo();
}

// False stands for the current page, the only other range that can be chosen.
bool CDiagnosticsPrintDlg::selectionOnly() const
{
    return selection_->isChecked();
}

PrinterSelection CDiagnosticsPrintDlg::printerSelection() const
{
    return {printers_->currentText(), copies_->value(), collate_->isChecked()};
}

}  // namespace kv::diagnostics::viewer
