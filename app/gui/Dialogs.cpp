/*
 * Builds the application's secondary windows in code and collects the driver rows for the About
 * box. Each dialog lays out its controls in its constructor and gives the main ones fixed object
 * names; the progress and status dialogs are then filled through setters that write to stored
 * label pointers. Results go back to the owner through callbacks, the dialog's result code or, for
 * the options, a getter. aboutVersionText and installedDrivers produce plain data for the About
 * dialog's constructor.
 */
#include "app/gui/Dialogs.h"

#include "app/Product.h"
#include "app/gui/VersionInfo.h"
#include "app/gui/Wizard.h"

#include "platform/registry/Registry.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kv::app::gui {

namespace {

QLabel* valueLabel(const char* id, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(id);
    label->setMinimumWidth(160);
    return label;
}

QPushButton* button(const char* text, const char* id, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(id);
    return b;
}

// A list whose items cannot be selected, scrolling both ways: the more-info texts from
// entry 2 on (0 and 1 are the current revision and the serial number).
void fillMoreInfo(QListWidget& list, const MoreInfoList& moreInfo)
{
    list.setSelectionMode(QAbstractItemView::NoSelection);
    list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    for (int i = 2; i < moreInfo.count; ++i)
        list.addItem(QString::fromStdString(moreInfo.line(i)));
}

}  // namespace

CProgressDlg::CProgressDlg(QWidget* parent, std::function<void()> onCancel)
    : QDialog(parent), onCancel_(std::move(onCancel))
{
    setObjectName("135");
    setWindowTitle("Progress");
    setModal(false);
    auto* grid = new QGridLayout(this);
    // The rows run catalog, serial, current, new, and values_ is indexed by row. setTexts depends
    // on this order although its parameters come in another one, so both must change together.
    const char* labels[] = {"Catalog Number:", "Serial Number:", "Current Revision:", "New Revision:"};
    const char* ids[] = {"1020", "1023", "1021", "1022"};
    for (int i = 0; i < 4; ++i) {
        grid->addWidget(new QLabel(labels[i], this), i, 0);
        values_[i] = valueLabel(ids[i], this);
        grid->addWidget(values_[i], i, 1);
    }
    bar_ = new QProgressBar(this);
    bar_->setObjectName("1005");
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setMinimumWidth(320);
    grid->addWidget(bar_, 4, 0, 1, 2);
    status_ = new QLabel("Transmitting Chunk 1059 of 1536", this);
    status_->setObjectName("1006");
    // The texts change with every report (the drivers' longest ones take two lines): the
    // window keeps its size instead of growing and shrinking with them.
    status_->setWordWrap(true);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Ignoring the text's preferred width keeps a long message from widening the window; it wraps
    // instead, and with a line spacing of 16 the fixed height of 32 shows two lines of it.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    status_->setFixedHeight(2 * status_->fontMetrics().lineSpacing());
    grid->addWidget(status_, 5, 0, 1, 2);
    cancel_ = button("Cancel", "2", this);
    // The button stays hidden until showCancel(true). While it is hidden, reject does nothing, so
    // Escape has no effect either.
    cancel_->hide();
    grid->addWidget(cancel_, 6, 1, Qt::AlignRight);
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
}

void CProgressDlg::setTexts(const std::string& catalog, const std::string& currentRevision,
                            const std::string& newRevision, const std::string& serialNumber)
{
    values_[0]->setText(QString::fromStdString(catalog));
    values_[1]->setText(QString::fromStdString(serialNumber));
    values_[2]->setText(QString::fromStdString(currentRevision));
    values_[3]->setText(QString::fromStdString(newRevision));
}

void CProgressDlg::showCancel(bool show)
{
    cancel_->setVisible(show);
}

// Maps one report onto the bar and the status line. A percent of 40 moves the bar to 40, 130 is
// cut to 100, and 0 or a negative number changes only the text.
void CProgressDlg::OnSetProgress(int percent, const char* text)
{
    // 0 percent carries no position: the drivers report it with texts such as the polling
    // for power-up after the transfer, when the bar stays where the transfer left it.
    if (percent > 0)
        bar_->setValue(std::min(percent, 100));
    status_->setText(text ? QString::fromUtf8(text) : QString());
    // Only the first report brings the window to the front; repeating this would take the input
    // focus from the user's other windows each time a report arrives.
    if (firstReport_) {
        firstReport_ = false;
        activateWindow();
        setFocus();
    }
}

// Does not call QDialog::reject, so nothing here closes the dialog and its owner has to do that.
// The visibility test also fails while the whole dialog is hidden, so no request is sent then.
void CProgressDlg::reject()
{
    // Cancel (and Escape) only ask: the update goes on and the dialog stays.
    if (cancel_->isVisible() && onCancel_)
        onCancel_();
}

// Builds the window once; setOutcome fills in the values and the colour. The callbacks are copied
// into the button handlers, so whatever they refer to must last as long as the dialog. An empty
// callback is skipped.
CUpdateStatusDlg::CUpdateStatusDlg(QWidget* parent, std::function<void()> onViewLog, std::function<void()> onRepeat,
                                   std::function<void()> onHelp, bool internalMode)
    : QDialog(parent)
{
    setObjectName("143");
    setWindowTitle("Update Status");
    // Modal to the main window only, so that the log viewer its View Log opens takes input.
    setWindowModality(Qt::WindowModal);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Catalog Number:", this), 0, 0);
    catalog_ = new QLineEdit(this);
    catalog_->setObjectName("1020");
    catalog_->setReadOnly(true);
    grid->addWidget(catalog_, 0, 1);
    const char* labels[] = {"Current Revision:", "New Revision:", "Serial Number:"};
    const char* ids[] = {"1021", "1022", "1023"};
    for (int i = 0; i < 3; ++i) {
        grid->addWidget(new QLabel(labels[i], this), i + 1, 0);
        values_[i] = valueLabel(ids[i], this);
        grid->addWidget(values_[i], i + 1, 1);
    }
    grid->addWidget(new QLabel("Status:", this), 4, 0, Qt::AlignTop);
    status_ = new QLabel(
        "Update completed successfully. Select View Log for detailed programming results.", this);
    status_->setObjectName("1006");
    status_->setWordWrap(true);
    // A label paints no background of its own by default; without this the green or red palette
    // colour from setOutcome would not show.
    status_->setAutoFillBackground(true);
    status_->setMargin(6);
    status_->setMinimumSize(360, 64);
    grid->addWidget(status_, 4, 1);
    auto* buttons = new QHBoxLayout;
    auto* ok = button("OK", "1", this);
    ok->setDefault(true);
    auto* viewLog = button("&View Log", "1001", this);
    auto* repeat = button("Repeat", "1051", this);
    repeat->setVisible(internalMode);
    auto* help = button("&Help", "57670", this);
    for (QPushButton* b : {ok, viewLog, repeat, help})
        buttons->addWidget(b);
    grid->addLayout(buttons, 5, 0, 1, 2);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(viewLog, &QPushButton::clicked, this, [onViewLog] {
        if (onViewLog)
            onViewLog();
    });
    // The callback runs while the dialog is still open. The dialog then ends with 200, which the
    // caller can tell from OK (1) and from closing or Escape (0).
    connect(repeat, &QPushButton::clicked, this, [this, onRepeat] {
        if (onRepeat)
            onRepeat();
        done(kRepeatResult);
    });
    connect(help, &QPushButton::clicked, this, [onHelp] {
        if (onHelp)
            onHelp();
    });
}

void CUpdateStatusDlg::setOutcome(const UpdateOutcome& outcome)
{
    catalog_->setText(QString::fromStdString(outcome.catalog));
    values_[0]->setText(QString::fromStdString(outcome.currentRevision));
    values_[1]->setText(QString::fromStdString(outcome.newRevision));
    values_[2]->setText(QString::fromStdString(outcome.serialNumber));
    status_->setText(QString::fromStdString(outcome.status));
    colour_ = outcome.green ? QColor(0, 255, 0) : QColor(255, 0, 0);
    // Only two roles of the label's own palette are changed. The black text is set explicitly so
    // that it does not depend on the desktop theme when drawn on green or red.
    QPalette palette = status_->palette();
    palette.setColor(QPalette::Window, colour_);
    palette.setColor(QPalette::WindowText, Qt::black);
    status_->setPalette(palette);
}

CMoreInfoDlg::CMoreInfoDlg(const MoreInfoList& moreInfo, QWidget* parent) : QDialog(parent)
{
    setObjectName("142");
    setWindowTitle("More Info");
    auto* layout = new QVBoxLayout(this);
    auto* list = new QListWidget(this);
    list->setObjectName("1019");
    list->setMinimumSize(360, 200);
    fillMoreInfo(*list, moreInfo);
    layout->addWidget(list);
    auto* ok = button("OK", "1", this);
    ok->setDefault(true);
    layout->addWidget(ok, 0, Qt::AlignRight);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

// latency_ starts as the given value, so after Cancel latency() still returns what the caller
// passed in.
COptionsDlg::COptionsDlg(int latency, QWidget* parent) : QDialog(parent), latency_(latency)
{
    setObjectName("Options");
    setWindowTitle("Options");
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Network Latency (sec):", this), 0, 0);
    edit_ = new QLineEdit(QString::number(latency), this);
    edit_->setObjectName("1058");
    grid->addWidget(edit_, 0, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
    grid->addWidget(buttons, 1, 0, 1, 2);
    connect(buttons, &QDialogButtonBox::accepted, this, &COptionsDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Checks the entry before the dialog may close. 30 with spaces around it is stored as 30, whereas
// 0, 121, 2.5 and an empty field each report the range error and leave latency_ as it was.
void COptionsDlg::accept()
{
    bool ok = false;
    const int value = edit_->text().trimmed().toInt(&ok);
    if (!ok || value < 1 || value > 120) {
        if (rangeError)
            rangeError("Please enter an integer between 1 and 120.");
        edit_->setFocus();
        edit_->selectAll();
        return;
    }
    latency_ = value;
    QDialog::accept();
}

// fileError is called from inside the constructor, before the dialog can be shown, and is not
// kept. After a failure the object is still complete, with an empty text and a working OK button.
CLicenseAgreementDlg::CLicenseAgreementDlg(const std::filesystem::path& file,
                                           const std::function<void(const std::string&)>& fileError, QWidget* parent)
    : QDialog(parent)
{
    setObjectName("License");
    setWindowTitle("Software License Agreement");
    auto* layout = new QVBoxLayout(this);
    auto* text = new QTextEdit(this);
    text->setObjectName("1067");
    text->setReadOnly(true);
    text->setAcceptRichText(false);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->setMinimumSize(480, 320);
    layout->addWidget(text);
    auto* ok = button("OK", "1", this);
    ok->setDefault(true);
    layout->addWidget(ok, 0, Qt::AlignRight);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    QFile license(QString::fromStdString(file.string()));
    if (!license.open(QIODevice::ReadOnly)) {
        if (fileError)
            fileError(file.filename().string() + " was not found.");
        return;
    }
    // Plain text, whatever it holds.
    text->setPlainText(QString::fromUtf8(license.readAll()));
}

CAboutDlg::CAboutDlg(const std::string& versionText, const std::vector<DriverRow>& drivers, QWidget* parent)
    : QDialog(parent)
{
    setObjectName("100");
    setWindowTitle("About Kelvane");
    auto* grid = new QGridLayout(this);
    grid->addWidget(new CWizardBitmap(this), 0, 0, 5, 1, Qt::AlignTop);
    grid->addWidget(new QLabel("Kelvane - Firmware Update Tool", this), 0, 1);
    auto* version = new QLabel(QString::fromStdString(versionText), this);
    version->setObjectName("1018");
    grid->addWidget(version, 1, 1);
    grid->addWidget(new QLabel("Installed Drivers:", this), 2, 1);
    auto* list = new QTreeWidget(this);
    list->setObjectName("1019");
    list->setRootIsDecorated(false);
    list->setHeaderLabels({"Name", "Version", "Description"});
    // Column widths are measured from sample digits in the list's own font. If a digit is 8 pixels
    // wide, 12 digits give 96 + 12 = 108 and 30 digits give 240 + 12 = 252.
    const QFontMetrics metrics(list->font());
    list->setColumnWidth(0, metrics.horizontalAdvance("123456789012") + 12);
    list->setColumnWidth(1, metrics.horizontalAdvance("123456789012") + 12);
    list->setColumnWidth(2, metrics.horizontalAdvance("123456789012345678901234567890") + 12);
    for (const DriverRow& row : drivers)
        new QTreeWidgetItem(list, {QString::fromStdString(row.name), QString::fromStdString(row.version),
                                   QString::fromStdString(row.description)});
    // With those widths the list is at least 108 + 108 + 252 + 8 = 476 pixels wide, enough for the
    // three columns.
    list->setMinimumWidth(list->columnWidth(0) + list->columnWidth(1) + list->columnWidth(2) + 8);
    grid->addWidget(list, 3, 1);
    auto* ok = button("OK", "1", this);
    ok->setDefault(true);
    grid->addWidget(ok, 4, 1, Qt::AlignRight);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

std::string aboutVersionText(bool internalMode)
{
    const std::string version = productVersion();
    if (version.empty())
        return "Version <Unknown>";
    return "Version " + version + (internalMode ? " [Internal Mode]" : "");
}

std::vector<DriverRow> installedDrivers(bool internalMode)
{
    std::vector<DriverRow> rows;
    const std::filesystem::path folder = controlDirectory();
    // Adds a row only when version information is found for the name in the folder, so a driver
    // that is registered but has none is left out silently.
    auto add = [&](const std::string& name) {
        if (const auto info = libraryVersion(folder, name))
            rows.push_back({name, info->productVersion, info->fileDescription});
    };
    if (internalMode) {
        add("TK_ZMT");
        return rows;
    }
    using namespace kv::registry;
    // A key that cannot be opened yields an empty list and no error; otherwise each subkey name is
    // taken as a driver's library name, and rows keep the order in which the names are returned.
    Key drivers;
    if (Key::open(Hive::LocalMachine, kDriverKey, drivers) == ERROR_SUCCESS)
        for (const std::string& name : drivers.subKeyNames())
            add(name);
    return rows;
}

}  // namespace kv::app::gui
