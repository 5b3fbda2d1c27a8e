// Descriptors, connect strings, the connection list and the transaction list, without a
// data source.
#include "Diagnostics/odbc/Connections.h"

#include <gtest/gtest.h>

namespace kv::odbc {
namespace {

// The accepted range is 0 to 999 with both ends included. The first values past each end, 1000 and
// -1, become 5, which is also what a default-constructed descriptor holds.
TEST(TransDscTest, WaitMinutesOutsideTheRangeBecomeFive)
{
    EXPECT_EQ(TransDsc(u"Plant", u"T", u"u", u"p", 1000, 1).WaitMinutes(), 5);
    EXPECT_EQ(TransDsc(u"Plant", u"T", u"u", u"p", -1, 1).WaitMinutes(), 5);
    EXPECT_EQ(TransDsc(u"Plant", u"T", u"u", u"p", 0, 1).WaitMinutes(), 0);
    EXPECT_EQ(TransDsc(u"Plant", u"T", u"u", u"p", 999, 1).WaitMinutes(), 999);
    EXPECT_EQ(TransDsc().WaitMinutes(), 5);
    EXPECT_EQ(TransDsc().Kind(), 0);
}

TEST(EXPConnectTest, ConnectStringsByDataSourceAndUser)
{
    const struct {
        const char16_t *source, *user, *expected;
    } cases[] = {
        {u"/srv/plant.dsn", u"jo", u"FILEDSN=/srv/plant.dsn;UID=jo;PWD=pw;"},
        {u"/srv/PLANT.DSN", u"jo", u"FILEDSN=/srv/PLANT.DSN;UID=jo;PWD=pw;"},
        {u"PlantDSN", u"jo", u"DSN=PlantDSN;UID=jo;PWD=pw;"},
        {u"Plant", u"ACME\\jo", u"DSN=Plant;UID=jo;PWD=pw;"},
        {u"Plant", u"jo@acme.example.com", u"DSN=Plant;UID=jo;PWD=pw;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EXPConnect(c.source, c.user, u"pw", 5, {}).ConnectString(), c.expected);
}

// Semicolons, equals signs and braces have a meaning in connect string syntax, so a source holding
// one would change the keywords around it. Such a source, like an empty one, leaves the connect
// string empty, and Connect then returns 0.
TEST(EXPConnectTest, ADataSourceWithReservedCharactersIsNeverConnected)
{
    for (const char16_t* source : {u"Plant;DRIVER={x}", u"Pl{ant}", u"Plant=1", u""}) {
        EXPConnect connection(source, u"jo", u"pw", 5, {});
        EXPECT_TRUE(connection.ConnectString().empty());
        EXPECT_EQ(connection.Connect(), 0);
        EXPECT_FALSE(connection.IsOpen());
    }
}

TEST(ConnectionListTest, OneConnectionPerSourceUserAndPasswordWhateverTheirCase)
{
    ConnectionList list({});
    const TransDsc first(u"Plant", u"T", u"jo", u"pw", 5, 1);
    // Differs from the first in letter case and also in its wait of 7 minutes, yet finds the same
    // connection. That connection keeps the spelling it was created with.
    const TransDsc cased(u"PLANT", u"t", u"JO", u"PW", 7, 1);
    const TransDsc other(u"Plant", u"T", u"al", u"pw", 5, 1);
    // The result is 1 both for a connection just made and for one found, so Count is what tells
    // the two apart.
    EXPECT_EQ(list.FindOrCreate(&first), 1);
    EXPECT_EQ(list.FindOrCreate(&cased), 1);
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.At(0)->ConnectString(), u"DSN=Plant;UID=jo;PWD=pw;");
    EXPECT_EQ(list.FindOrCreate(&other), 1);
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_EQ(list.FindOrCreate(nullptr), 0);
    EXPECT_EQ(list.Remove(list.Find(u"plant", u"AL", u"pw")), 1);
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.AnyOfKind(1), 0);
}

// A transaction that is ready at once and returns a fixed result, so the result shows which entry
// the list ran.
class CountingTrans : public EXPTrans {
public:
    CountingTrans(Connection& c, std::u16string table, int kind, int result)
        : EXPTrans(c, std::move(table), kind), result_(result)
    {
    }
    int IsReady() override { return 1; }
    int Run(int) override
    {
        ++runs;
        return result_;
    }
    int runs = 0;

private:
    int result_;
};

TEST(TransListTest, OneTransactionPerTableAndTheFirstOfAKindRuns)
{
    // The transactions are constructed with a reference to this connection, so it is declared
    // before the list and destroyed after it.
    Connection unopened;
    TransList list;
    EXPECT_EQ(list.RunFirstOfKind(1, 20), kRunNoTransaction);
    EXPECT_EQ(list.Add(nullptr), 0);
    EXPECT_EQ(list.Add(std::make_unique<CountingTrans>(unopened, u"MessageLog", 1, kRunCaughtUp)), 1);
    // The same table in other case: accepted, and the newcomer is dropped.
    EXPECT_EQ(list.Add(std::make_unique<CountingTrans>(unopened, u"MESSAGELOG", 1, kRunFailed)), 1);
    // kRunCaughtUp belongs to the first transaction; the newcomer would have returned kRunFailed.
    EXPECT_EQ(list.RunFirstOfKind(1, 20), kRunCaughtUp);
    EXPECT_EQ(list.RunFirstOfKind(2, 20), kRunNoTransaction);
    EXPECT_EQ(list.AnyOfKind(1), 1);
    EXPECT_EQ(list.RemoveFirstOfKind(1), 1);
    // A second removal finds nothing, which shows that the duplicate was not kept behind the
    // first.
    EXPECT_EQ(list.RemoveFirstOfKind(1), 0);
    EXPECT_TRUE(list.Empty());
}

}  // namespace
}  // namespace kv::odbc
