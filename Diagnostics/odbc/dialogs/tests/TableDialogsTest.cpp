// "Select ODBC Table" and "Table Details" against an SQLite data source.
#include "Diagnostics/odbc/dialogs/DSNSheet.h"
#include "Diagnostics/odbc/dialogs/SelectTableDlg.h"
#include "OdbcCalls.h"
#include "OdbcDialogFixture.h"

#include <QApplication>
#include <QTreeWidget>

#include <functional>

namespace kv::odbc::dialogs {
namespace {

using testing::Click;

// The "ODBC;" prefix is part of what the dialog expects: without it the list stays empty, as a
// later test shows.
constexpr char16_t kConnect[] = u"ODBC;DSN=KvLite;UID=kv;PWD=;";

// Reads the list "6271" cell by cell, one QStringList for each top-level row. The table dialog and
// the details dialog both have a list of that name, so one helper serves both.
QList<QStringList> rows(QDialog& dialog)
{
    QList<QStringList> texts;
    auto* tree = dialog.findChild<QTreeWidget*>("6271");
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QStringList row;
        for (int c = 0; c < tree->columnCount(); ++c)
            row << tree->topLevelItem(i)->text(c);
        texts << row;
    }
    return texts;
}

// The first column's texts, one line.
std::string names(QDialog& dialog)
{
    QStringList first;
    for (const QStringList& row : rows(dialog))
        first << row.front();
    return first.join(",").toStdString();
}

// Gives an empty string for no selection and also for several selected rows, so a name comes back
// only when exactly one row is selected.
QString selected(QDialog& dialog)
{
    const auto items = dialog.findChild<QTreeWidget*>("6271")->selectedItems();
    return items.size() == 1 ? items.front()->text(0) : QString();
}

// Selects one row by its exact first-column text. A failed ASSERT here leaves only this helper,
// not the calling test, which then runs on with nothing selected.
void select(QDialog& dialog, const QString& name)
{
    auto* tree = dialog.findChild<QTreeWidget*>("6271");
    // Clearing first leaves the named row as the single selection, which selected() needs to
    // report it.
    tree->clearSelection();
    const auto found = tree->findItems(name, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << name.toStdString();
    // Current item and selection are separate states in Qt, so both are set, as a user's click
    // would do.
    tree->setCurrentItem(found.front());
    found.front()->setSelected(true);
}

// Gives each test the same small SQLite database and a way to script the dialog while it is modal.
class TableDialogsTest : public testing::OdbcDialogFixture {
protected:
    TableDialogsTest()
    {
        // The mixed case makes the sort order visible: by character code "Messages" would come
        // before "alpha", without case it falls between "alpha" and "zeta". The view is there to
        // be left out of the list.
        testing::MakeSqliteTables({u"CREATE TABLE Messages (Id INTEGER, Source VARCHAR(40), Amount NUMERIC(10,2))",
                                   u"CREATE TABLE zeta (x INTEGER PRIMARY KEY)",
                                   u"CREATE TABLE alpha (y TEXT)", u"CREATE VIEW AllMessages AS SELECT * FROM Messages",
                                   u"INSERT INTO zeta (x) VALUES (1)"});
    }

    // Hands over the script before DoModal, because the dialog is shown and closed inside that
    // call. The result of DoModal goes back to the test.
    int run(SelectTableDlg& dialog, std::function<int(QDialog&)> script)
    {
        dialogs_->onDialog(std::move(script));
        return dialog.DoModal();
    }
};

TEST_F(TableDialogsTest, ListsTheUserTablesAndPreselectsANameOfAnotherCase)
{
    // Opened in lower case, the name comes back from OK in the list's spelling, "Messages".
    SelectTableDlg dialog(u"messages", kConnect, nullptr);
    EXPECT_EQ(run(dialog,
                  [](QDialog& shown) {
                      // Sorted without case; no view, no table of the database's own.
                      EXPECT_EQ(names(shown), "alpha,Messages,zeta");
                      EXPECT_EQ(selected(shown), "Messages");
                      EXPECT_EQ(shown.findChild<QTreeWidget*>("6271")->currentItem()->text(0), "Messages");
                      return Click(shown, "1");
                  }),
              kIdOk);
    EXPECT_EQ(dialog.TableName(), u"Messages");
}

TEST_F(TableDialogsTest, TheTablesOfTheServersCatalogAreNotListed)
{
    // On the server too a view is left out, so of the two objects made here only zmt_log may show.
    testing::MakePostgresTables({u"CREATE TABLE zmt_log (id INTEGER)", u"CREATE VIEW zmt_view AS SELECT * FROM zmt_log"});
    SelectTableDlg dialog(u"", u"ODBC;DSN=KvPg;UID=kv;PWD=;", nullptr);
    run(dialog, [](QDialog& shown) {
        EXPECT_EQ(names(shown), "zmt_log");
        return Click(shown, "2");
    });
}

TEST_F(TableDialogsTest, ANameNotListedSelectsNothingAndComesBackOnOk)
{
    // With no row selected, OK has no list entry to take and must hand back the opening name
    // unchanged.
    SelectTableDlg dialog(u"SIM-1 Log", kConnect, nullptr);
    EXPECT_EQ(run(dialog,
                  [](QDialog& shown) {
                      EXPECT_EQ(selected(shown), "");
                      return Click(shown, "1");
                  }),
              kIdOk);
    EXPECT_EQ(dialog.TableName(), u"SIM-1 Log");
}

TEST_F(TableDialogsTest, CancelKeepsTheNameItWasOpenedWith)
{
    SelectTableDlg dialog(u"zeta", kConnect, nullptr);
    EXPECT_EQ(run(dialog,
                  [](QDialog& shown) {
                      // The selection has to differ from the opening name, otherwise a Cancel that
                      // wrongly took it over would go unnoticed.
                      select(shown, "alpha");
                      return Click(shown, "2");
                  }),
              kIdCancel);
    EXPECT_EQ(dialog.TableName(), u"zeta");
}

TEST_F(TableDialogsTest, ADataSourceThatCannotBeOpenedShowsMessage127AndCancels)
{
    // No script is set, since the open must fail before the dialog appears; exactly one message
    // box is expected instead.
    SelectTableDlg dialog(u"zeta", u"ODBC;DSN=ZMT1Missing;", nullptr);
    EXPECT_EQ(dialog.DoModal(), kIdCancel);
    ASSERT_EQ(boxes_->shown().size(), 1u);
    EXPECT_EQ(boxes_->shown()[0].text, u"Failed to open ODBC database.");
    EXPECT_TRUE(dialogs_->shown().empty()) << "the dialog was shown";
    EXPECT_EQ(dialog.TableName(), u"zeta");
}

TEST_F(TableDialogsTest, AConnectStringWithoutThePrefixShowsAnEmptyListWithoutAMessage)
{
    // Unlike a failed open, a missing prefix still shows the dialog, so the script runs and OK
    // returns the opening name.
    SelectTableDlg dialog(u"zeta", u"DSN=KvLite;", nullptr);
    EXPECT_EQ(run(dialog,
                  [](QDialog& shown) {
                      EXPECT_EQ(names(shown), "");
                      return Click(shown, "1");
                  }),
              kIdOk);
    EXPECT_TRUE(boxes_->shown().empty());
    EXPECT_EQ(dialog.TableName(), u"zeta");
}

TEST_F(TableDialogsTest, AHeaderClickReadsTheTablesAgainAndKeepsTheSelection)
{
    SelectTableDlg dialog(u"", kConnect, nullptr);
    run(dialog, [&](QDialog& shown) {
        // "zeta" starts as row 2 and is row 3 once "beta" is listed, where row 2 is "Messages".
        // The selection must therefore be kept by name and not by row number.
        select(shown, "zeta");
        testing::AddSqliteTable(u"CREATE TABLE beta (z INTEGER)");
        // The new table is in the database already, but the list holds its old rows until the
        // header click.
        EXPECT_EQ(names(shown), "alpha,Messages,zeta");
        dialog.OnListColumnClick();
        EXPECT_EQ(names(shown), "alpha,beta,Messages,zeta");
        EXPECT_EQ(selected(shown), "zeta");
        return Click(shown, "2");
    });
}

TEST_F(TableDialogsTest, ADoubleClickOnALabelAcceptsAndOnEmptySpaceDoesNot)
{
    SelectTableDlg dialog(u"", kConnect, nullptr);
    EXPECT_EQ(run(dialog,
                  [&](QDialog& shown) {
                      // Row rectangles are only meaningful once the list is laid out, hence the
                      // show and the event round before any position is taken.
                      shown.show();
                      QApplication::processEvents();
                      auto* tree = shown.findChild<QTreeWidget*>("6271");
                      select(shown, "alpha");
                      // Row 2 is the last of three, so a point 20 pixels below its bottom edge
                      // lies on no row.
                      const QRect last = tree->visualItemRect(tree->topLevelItem(2));
                      dialog.OnListDblClk(QPoint(last.left() + 4, last.bottom() + 20));
                      EXPECT_EQ(shown.result(), 0) << "closed on empty space";
                      const QRect first = tree->visualItemRect(tree->topLevelItem(0));
                      dialog.OnListDblClk(first.center());
                      return shown.result();
                  }),
              kIdOk);
    EXPECT_EQ(dialog.TableName(), u"alpha");
}

TEST_F(TableDialogsTest, DetailsListsTheColumnsWithTypesAndSizes)
{
    SelectTableDlg dialog(u"", kConnect, nullptr);
    // Filled inside the nested script and compared after both dialogs have closed, so it must
    // outlive them.
    QList<QStringList> columns;
    run(dialog, [&](QDialog& shown) {
        select(shown, "Messages");
        // The script for the details is set before button "3" is clicked, because that click opens
        // the details and returns only when they are closed.
        dialogs_->onDialog([&](QDialog& details) {
            EXPECT_EQ(details.objectName(), "110");
            columns = rows(details);
            return Click(details, "1");
        });
        Click(shown, "3");
        return Click(shown, "2");
    });
    // Name, type, length and precision as the driver's catalog gives them.
    const QList<QStringList> expected{{"Id", "INTEGER", "10", "9"},
                                      {"Source", "VARCHAR(40)", "40", "40"},
                                      {"Amount", "NUMERIC(10,2)", "10", "2"}};
    EXPECT_EQ(columns, expected);
}

TEST_F(TableDialogsTest, DetailsWithoutASelectionShowsTheTableItWasOpenedWith)
{
    // The count in columns is compared only where shown is true.
    struct Case {
        const char16_t* opened;
        bool shown;
        int columns;
    };
    const Case cases[] = {
        {u"ALPHA", true, 1},
        // A table the catalog does not know: an empty list.
        {u"SIM1Log", true, 0},
        // No name: no details.
        {u"", false, 0},
    };
    for (const Case& c : cases) {
        SelectTableDlg dialog(c.opened, kConnect, nullptr);
        // Starting at -1 keeps "the script never ran" apart from "the list was empty", which gives
        // 0.
        int listed = -1;
        bool detailsShown = false;
        run(dialog, [&](QDialog& shown) {
            // A details script is set only where the details are expected.
            if (c.shown) {
                dialogs_->onDialog([&](QDialog& details) {
                    detailsShown = true;
                    listed = static_cast<int>(rows(details).size());
                    return Click(details, "1");
                });
            }
            Click(shown, "3");
            return Click(shown, "2");
        });
        EXPECT_EQ(detailsShown, c.shown);
        if (c.shown) {
            EXPECT_EQ(listed, c.columns);
        }
    }
}

}  // namespace
}  // namespace kv::odbc::dialogs
