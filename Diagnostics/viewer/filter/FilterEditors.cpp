/*
 * Builds and runs the modal dialogs in which a clause is edited, one editor class per kind of
 * field, with audience and severity sharing one. EditorFor picks the editor; its Edit creates an
 * EditorDialog, fills the controls from the clause through the read functions of ClauseForms, and
 * calls run with a function that writes a new clause from the controls when OK is pressed.
 * Controls have to be filled and added before run, which returns only when the dialog has closed.
 * Editors hold at most fixed settings, so nothing carries over from one edit to the next.
 */
#include "Diagnostics/viewer/filter/ClauseForms.h"
#include "Diagnostics/viewer/filter/FilterEditor.h"

#include "Diagnostics/viewer/document/ViewerStrings.h"
#include "platform/registry/Registry.h"
#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <array>

namespace kv::diagnostics::viewer {

namespace {

using namespace clauses;

constexpr int kMaxPromptChars = 259;
// The multi-line edit has no length limit of its own, so this one is applied both when the value
// is shown and when it is read back.
constexpr int kMaxStringValueChars = 1000;
// Limits both the text that can be typed and the names taken from the registry. It counts UTF-16
// units.
constexpr int kMaxProviderChars = 259;
constexpr std::string_view kProvidersKey = "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\ObDiag";

QString qs(std::u16string_view text)
{
    // The length is passed along because a view need not end in a zero. The characters are copied,
    // so the view may go away afterwards.
    return QString::fromUtf16(text.data(), qsizetype(text.size()));
}

std::u16string u16(const QString& text)
{
    return text.toStdU16String();
}

QString text(std::uint32_t id)
{
    return qs(viewerString(id));
}

// The prompt with the column title in place of its "%s", cut as the template's static
// takes it.
QString prompt(std::uint32_t id, std::u16string_view displayName)
{
    std::u16string p = viewerString(id);
    // Only the first placeholder is replaced, so a title that itself holds "%s" is left as it is.
    // The cut comes after the replacement and therefore counts the title too.
    if (const auto at = p.find(u"%s"); at != std::u16string::npos)
        p.replace(at, 2, displayName);
    return qs(p).left(kMaxPromptChars);
}

// The event sources registered with the diagnostics' event log; none when its key is
// missing.
std::vector<std::u16string> providerNames()
{
    std::vector<std::u16string> names;
    kv::registry::Key key;
    // A key that cannot be opened is no error for the user: the list stays empty and a name can
    // still be typed.
    if (kv::registry::Key::open(kv::registry::Hive::LocalMachine, kProvidersKey, key) != kv::registry::ERROR_SUCCESS)
        return names;
    for (const std::string& name : key.subKeyNames()) {
        std::u16string wide = kv::text::utf8ToUtf16(name);
        // Names that are too long are left out rather than cut, since a shortened name would not
        // be that of the source. The length is measured after conversion because the edit counts
        // UTF-16 units too.
        if (wide.size() <= std::size_t(kMaxProviderChars))
            names.push_back(std::move(wide));
    }
    return names;
}

// The parent owns the box and deletes it, so callers keep plain pointers.
QComboBox* comboBox(QWidget* parent, const char* id)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(id);
    return box;
}

// The frame every editor shares: caption, prompt 230, a row of controls, OK (1) and
// Cancel (2). OK runs `onOk`, which closes the dialog when it returns true.
class EditorDialog {
public:
    // The widgets are children of the dialog member and go away with it, so the pointers held here
    // and in the editors are good only while this object lives. Cancel is connected here; OK has
    // to wait for run, which knows what to do with it.
    EditorDialog(const char* id, QSize size, const QString& promptText, EditorContext& context)
        : context_(context), dialog_(context.parent)
    {
        dialog_.setObjectName(id);
        dialog_.setWindowTitle(text(kIdsFilterWizard));
        dialog_.setMinimumSize(size);
        auto* layout = new QVBoxLayout(&dialog_);
        auto* label = new QLabel(promptText, &dialog_);
        label->setObjectName("230");
        layout->addWidget(label);
        row_ = new QHBoxLayout;
        layout->addLayout(row_);
        layout->addStretch();
        buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog_);
        buttons_->button(QDialogButtonBox::Ok)->setObjectName("1");
        buttons_->button(QDialogButtonBox::Cancel)->setObjectName("2");
        QObject::connect(buttons_, &QDialogButtonBox::rejected, &dialog_, &QDialog::reject);
        layout->addWidget(buttons_);
    }

    QDialog& dialog() { return dialog_; }
    void add(QWidget* control, int stretch = 0) { row_->addWidget(control, stretch); }

    // Runs the dialog; the clause OK made, when it closed with OK.
    std::optional<std::u16string> run(const std::function<bool(std::optional<std::u16string>&)>& onOk)
    {
        // The handler refers to this local and to onOk, which works because OK can be pressed only
        // while exec is running below. Call run once per object: a second call would add a second
        // handler and leave the first pointing at a finished frame.
        std::optional<std::u16string> clause;
        // When onOk returns false nothing is closed, so the user can correct the input and press
        // OK again.
        QObject::connect(buttons_, &QDialogButtonBox::accepted, &dialog_, [&] {
            if (onOk(clause))
                dialog_.accept();
        });
        if (context_.dialogs.exec(dialog_) != QDialog::Accepted)
            return std::nullopt;
        // This can be empty even after OK, when the settings made no clause. Callers see that as a
        // cancel and keep the old clause.
        return clause;
    }

private:
    EditorContext& context_;
    QDialog dialog_;
    QHBoxLayout* row_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};

// Dialog units of the templates in pixels, near enough for the default font.
QSize templateSize(int width, int height)
{
    // Multiplying before dividing keeps the precision of integer arithmetic: 276 by 73 gives 414
    // by 118.
    return {width * 3 / 2, height * 13 / 8};
}

// The order has to match TextOp, because the index of the list is passed to writeText and set from
// readText as the operator.
void addTextOps(QComboBox* box)
{
    box->addItem(text(kIdsOpEquals));
    box->addItem(text(kIdsOpContains));
    box->addItem(text(kIdsOpNotEqual));
}

class StringEditor : public FilterEditor {
public:
    std::u16string_view TypeWord() const override { return u"String"; }
    const char* DialogId() const override { return "135"; }

    std::optional<std::u16string> Edit(const EditorRequest& request, EditorContext& context) const override
    {
        // The dialog is a local object, so closing it and leaving this method also removes its
        // controls.
        EditorDialog d(DialogId(), templateSize(276, 73), prompt(kIdsPromptWhere, request.displayName), context);
        auto* op = comboBox(&d.dialog(), "234");
        addTextOps(op);
        auto* value = new QPlainTextEdit(&d.dialog());
        value->setObjectName("228");
        value->setLineWrapMode(QPlainTextEdit::NoWrap);
        value->setMaximumHeight(value->fontMetrics().lineSpacing() * 3);
        const TextClause read = readText(request.clause);
        op->setCurrentIndex(read.op);
        value->setPlainText(qs(read.value).left(kMaxStringValueChars));
        d.add(op);
        d.add(value, 1);
        // The controls are captured by reference, which is fine because run returns before they go
        // out of scope. The other editors rely on the same thing.
        return d.run([&](std::optional<std::u16string>& clause) {
            // The text is cut again here because the user can type past the limit after the value
            // was loaded.
            clause = writeText(op->currentIndex(), u16(value->toPlainText().left(kMaxStringValueChars)));
            return true;
        });
    }

    // The stored form is readable enough to be shown unchanged.
    std::u16string DisplayClause(const EditorRequest& request) const override { return request.clause; }
};

class ProviderEditor : public FilterEditor {
public:
    std::u16string_view TypeWord() const override { return u"provider"; }
    const char* DialogId() const override { return "141"; }

    std::optional<std::u16string> Edit(const EditorRequest& request, EditorContext& context) const override
    {
        EditorDialog d(DialogId(), templateSize(214, 54), prompt(kIdsPromptProvider, request.displayName), context);
        // The object names of the two lists are the other way round from the enumeration dialog,
        // where the operator is "234".
        auto* op = comboBox(&d.dialog(), "235");
        addTextOps(op);
        auto* value = comboBox(&d.dialog(), "234");
        value->setEditable(true);
        // Pressing Enter in the edit would otherwise add the typed text to the list.
        value->setInsertPolicy(QComboBox::NoInsert);
        value->lineEdit()->setMaxLength(kMaxProviderChars);
        for (const auto& name : providerNames())
            value->addItem(qs(name));
        // Sorting comes before the lookup, so that the index found refers to the final order.
        value->model()->sort(0);
        const TextClause read = readText(request.clause);
        op->setCurrentIndex(read.op);
        const int found = value->findText(qs(read.value), Qt::MatchExactly | Qt::MatchCaseSensitive);
        // A source that is not registered, or is spelled with other case, is kept as typed text.
        // This also clears the edit for a new condition, where the box would otherwise show its
        // first source.
        if (found >= 0)
            value->setCurrentIndex(found);
        else
            value->setEditText(qs(read.value).left(kMaxProviderChars));
        d.add(op);
        d.add(value, 1);
        return d.run([&](std::optional<std::u16string>& clause) {
            clause = writeText(op->currentIndex(), u16(value->currentText().left(kMaxProviderChars)));
            return true;
        });
    }

    std::u16string DisplayClause(const EditorRequest& request) const override { return request.clause; }
};

class NumberEditor : public FilterEditor {
public:
    std::u16string_view TypeWord() const override { return u"number"; }
    const char* DialogId() const override { return "136"; }

    std::optional<std::u16string> Edit(const EditorRequest& request, EditorContext& context) const override
    {
        EditorDialog d(DialogId(), templateSize(186, 52), prompt(kIdsPromptWhereIs, request.displayName), context);
        auto* op = comboBox(&d.dialog(), "234");
        for (const auto o : kNumberOps)
            op->addItem(qs(o));
        auto* value = new QLineEdit(&d.dialog());
        value->setObjectName("228");
        value->setMaxLength(3);
        // The pattern accepts digits only, but also an empty edit, which readDecimal turns into 0.
        // The edit owns the validator.
        value->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), value));
        const NumberClause read = readNumber(request.clause);
        // This finds an entry every time, because readNumber returns only operators from
        // kNumberOps.
        op->setCurrentIndex(op->findText(qs(read.op)));
        value->setText(qs(read.value));
        d.add(op);
        d.add(value, 1);
        return d.run([&](std::optional<std::u16string>& clause) {
            const long n = readDecimal(u16(value->text()));
            // With at most three digits the check can fail only for verbosity: 150 shows the
            // message and leaves the dialog open, while the same number is accepted for another
            // field.
            if (!numberFits(request.fieldName, n)) {
                kv::ui::MessageBoxRequest box;
                box.text = viewerString(kIdsVerbosityRange);
                box.style = 0;  // OK only, no caption
                context.prompts.show(box);
                return false;
            }
            clause = writeNumber(u16(op->currentText()), n);
            return true;
        });
    }

    std::u16string DisplayClause(const EditorRequest& request) const override { return request.clause; }
};

class BooleanEditor : public FilterEditor {
public:
    std::u16string_view TypeWord() const override { return u"boolean"; }
    const char* DialogId() const override { return "148"; }

    std::optional<std::u16string> Edit(const EditorRequest& request, EditorContext& context) const override
    {
        EditorDialog d(DialogId(), templateSize(207, 46), prompt(kIdsPromptWhereEquals, request.displayName),
                       context);
        // Radio buttons with the same parent exclude each other, so checking one is enough and
        // only the True button has to be read on OK.
        auto* yes = new QRadioButton(text(kIdsTrue), &d.dialog());
        yes->setObjectName("246");
        auto* no = new QRadioButton(text(kIdsFalse), &d.dialog());
        no->setObjectName("247");
        (readBoolean(request.clause) ? yes : no)->setChecked(true);
        d.add(yes);
        d.add(no);
        return d.run([&](std::optional<std::u16string>& clause) {
            clause = writeBoolean(yes->isChecked());
            return true;
        });
    }

    std::u16string DisplayClause(const EditorRequest& request) const override
    {
        return displayBoolean(request.clause);
    }
};

// The size of the item table is the only difference in type between audience and severity;
// everything else is passed to the constructor.
template <std::size_t N>
class FlagEditor : public FilterEditor {
public:
    // The type word and the id are kept as a view and a pointer, so they have to outlive the
    // editor, as string literals do. The items are copied.
    FlagEditor(FlagKind kind, std::u16string_view typeWord, const char* id, std::uint32_t promptId,
               const std::array<FlagItem, N>& items)
        : kind_(kind), typeWord_(typeWord), id_(id), promptId_(promptId), items_(items)
    {
    }

    std::u16string_view TypeWord() const override { return typeWord_; }
    const char* DialogId() const override { return id_; }

    std::optional<std::u16string> Edit(const EditorRequest& request, EditorContext& context) const override
    {
        EditorDialog d(DialogId(), templateSize(186, 46), prompt(promptId_, request.displayName), context);
        auto* list = comboBox(&d.dialog(), "234");
        // Each item carries its flag value as data, so sorting by text cannot break the link
        // between a name and its value.
        for (const FlagItem& item : items_)
            list->addItem(text(item.textId), item.value);
        list->model()->sort(0);
        // Only a value equal to one item is selected. A combined audience such as 6 matches none
        // of 2, 4 and 8 and leaves the list blank, although the page shows it as Developer.
        list->setCurrentIndex(list->findData(readFlag(kind_, request.clause)));
        d.add(list, 1);
        return d.run([&](std::optional<std::u16string>& clause) {
            // A blank list yields no clause, so OK without a choice leaves the stored clause
            // alone: a combined value survives unless the user picks an item.
            clause = writeFlag(list->currentIndex() < 0 ? std::nullopt
                                                        : std::optional<int>(list->currentData().toInt()));
            return true;
        });
    }

    std::u16string DisplayClause(const EditorRequest& request) const override
    {
        return displayFlag(kind_, request.clause);
    }

private:
    FlagKind kind_;
    std::u16string_view typeWord_;
    const char* id_;
    std::uint32_t promptId_;
    std::array<FlagItem, N> items_;
};

class EnumEditor : public FilterEditor {
public:
    std::u16string_view TypeWord() const override { return u"enumeration"; }
    const char* DialogId() const override { return "149"; }

    std::optional<std::u16string> Edit(const EditorRequest& request, EditorContext& context) const override
    {
        EditorDialog d(DialogId(), templateSize(214, 54), prompt(kIdsPromptWhere, request.displayName), context);
        auto* op = comboBox(&d.dialog(), "234");
        // The positions 0 and 1 are the operator numbers that readEnum returns and writeEnum
        // takes.
        op->addItem(text(kIdsOpEquals));
        op->addItem(text(kIdsOpNotEqual));
        auto* value = comboBox(&d.dialog(), "235");
        // The map is parsed once and the same lists serve the selection and the writing, so texts
        // and values stay matched while the dialog is open.
        const EnumItems items = readEnumSchema(request.enumSchema);
        for (const auto& t : items.texts)
            value->addItem(qs(t));
        const EnumSelection read = readEnum(request.clause, items);
        op->setCurrentIndex(read.op);
        // With no texts there is no valid index, so the box is left without a selection. Otherwise
        // a clause that matches nothing shows the first item.
        value->setCurrentIndex(items.texts.empty() ? -1 : read.item);
        d.add(op);
        d.add(value, 1);
        return d.run([&](std::optional<std::u16string>& clause) {
            // The text is passed rather than the index; with nothing selected it is empty, and
            // writeEnum then writes 0 unless an item has an empty text.
            clause = writeEnum(op->currentIndex(), u16(value->currentText()), items);
            return true;
        });
    }

    std::u16string DisplayClause(const EditorRequest& request) const override
    {
        // The map is parsed again on each call, since the editor keeps nothing between calls.
        return displayEnum(request.clause, readEnumSchema(request.enumSchema));
    }
};

class DateTimeEditor : public FilterEditor {
public:
    std::u16string_view TypeWord() const override { return u"datetime"; }
    const char* DialogId() const override { return "140"; }

    std::optional<std::u16string> Edit(const EditorRequest& request, EditorContext& context) const override
    {
        EditorDialog d(DialogId(), templateSize(186, 71), prompt(kIdsPromptWhereIs, request.displayName), context);
        auto* op = comboBox(&d.dialog(), "234");
        for (const auto o : kDateOps)
            op->addItem(qs(o));
        auto* date = new QDateEdit(&d.dialog());
        date->setObjectName("232");
        date->setCalendarPopup(true);
        auto* time = new QTimeEdit(&d.dialog());
        time->setObjectName("233");
        // Two-digit years of the filter text name 1969 to 2068 in UTC; a day's margin
        // keeps every local moment of the range inside it.
        date->setDateRange(QDate(1970, 1, 1), QDate(2068, 12, 30));
        const DateClause read = readDate(request.clause);
        // A new condition has an empty operator, which is not in the list, and gives -1 here. The
        // list then starts at its first entry, "<".
        const int listed = op->findText(qs(read.op));
        op->setCurrentIndex(listed < 0 ? 0 : listed);
        // The stored moment is shown only when both the operator and the date could be read;
        // otherwise the dialog starts at the current moment of the context's clock.
        const LocalDateTime shown = read.when && listed >= 0
            ? *read.when
            : localTime(std::chrono::system_clock::to_time_t(context.now()));
        date->setDate(QDate(shown.year, shown.month, shown.day));
        time->setTime(QTime(shown.hour, shown.minute, shown.second));
        d.add(op);
        d.add(date, 1);
        d.add(time, 1);
        // Date and time are joined into one local moment before the conversion to UTC, which can
        // change the day as well: 23:30 in a zone five hours behind UTC is 04:30 on the next day.
        // If the moment cannot be written, the clause is empty and the edit counts as cancelled.
        return d.run([&](std::optional<std::u16string>& clause) {
            const QDate day = date->date();
            const QTime at = time->time();
            clause = writeDate(u16(op->currentText()),
                               {day.year(), day.month(), day.day(), at.hour(), at.minute(), at.second()});
            return true;
        });
    }

    std::u16string DisplayClause(const EditorRequest& request) const override { return displayDate(request.clause); }
};

}  // namespace

// All editors are created on each call and all but the returned one are dropped again. That costs
// little, because no widget exists until Edit runs.
std::unique_ptr<FilterEditor> EditorFor(std::u16string_view typeWord)
{
    std::unique_ptr<FilterEditor> editors[] = {
        std::make_unique<FlagEditor<3>>(FlagKind::Audience, u"audience", "137", kIdsPromptAudience, kAudienceItems),
        std::make_unique<ProviderEditor>(),
        std::make_unique<FlagEditor<4>>(FlagKind::Severity, u"severity", "138", kIdsPromptSeverity, kSeverityItems),
        std::make_unique<DateTimeEditor>(),
        std::make_unique<StringEditor>(),
        std::make_unique<NumberEditor>(),
        std::make_unique<BooleanEditor>(),
        std::make_unique<EnumEditor>(),
    };
    // An element of an array is not moved by a plain return, so ownership is handed over with an
    // explicit move.
    for (auto& editor : editors)
        if (kv::text::equalsNoCase(editor->TypeWord(), typeWord))
            return std::move(editor);
    // The result is never null, so callers use it without a check.
    return std::make_unique<StringEditor>();
}

}  // namespace kv::diagnostics::viewer
