/*
 * Checks the language tables and the choice of the current locale id. The first tests are pure
 * lookups from id to name, from id to default sublanguage and from locale name to id. The later
 * ones change environment variables, which the whole process shares, so they run in a fixture that
 * clears them before each test and restores them afterwards.
 */
#include "platform/text/Lcid.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace kv::text {
namespace {

TEST(Lcid, AbbreviatedLanguageNames)
{
    const struct {
        Lcid lcid;
        const char* abbrev;
        const char* iso;
    } cases[] = {
        {1031, "DEU", "de"}, {1033, "ENU", "en"}, {1034, "ESP", "es"}, {1036, "FRA", "fr"},
        {1040, "ITA", "it"}, {1042, "KOR", "ko"}, {1046, "PTB", "pt"},
        {2057, "ENG", "en"}, {3082, "ESN", "es"}, {2060, "FRB", "fr"}, {2055, "DES", "de"},
        {1043, "NLD", "nl"}, {2070, "PTG", "pt"}, {2052, "CHS", "zh"}, {1045, "PLK", "pl"},
        {2068, "NON", "nn"},
        // Not listed: no abbreviation; the ISO name comes from the primary language.
        {0x7C09, "", "en"}, {0x047F, "", ""}, {0, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(abbrevLanguageName(c.lcid), c.abbrev) << c.lcid;
        EXPECT_EQ(isoLanguageName(c.lcid), c.iso) << c.lcid;
    }
}

// The default sublanguage keeps the low ten bits and sets the sublanguage to 1: 3082 is 0x0C0A and
// becomes 0x040A, 1034. This is how an id without an abbreviation of its own, 0x7C09, still gets
// "ENU".
TEST(Lcid, OtherSublanguagesAreNamedByTheirDefaultSublanguage)
{
    EXPECT_EQ(defaultSublanguage(3082), 1034u);
    EXPECT_EQ(defaultSublanguage(2057), 1033u);
    EXPECT_EQ(abbrevLanguageName(defaultSublanguage(0x7C09)), "ENU");
    EXPECT_EQ(abbrevLanguageName(defaultSublanguage(2055)), "DEU");
}

// Two fallbacks are covered: an unknown country gives the language's default (de_XX to 1031), an
// unknown language gives 1033. Encoding and modifier suffixes do not affect the result.
TEST(Lcid, LocaleNamesMapToLcids)
{
    const struct {
        const char* name;
        Lcid lcid;
    } cases[] = {
        {"de_DE.UTF-8", 1031}, {"de_AT.UTF-8@euro", 3079}, {"de_CH", 2055}, {"de", 1031},
        {"de_XX.UTF-8", 1031}, {"en_US.UTF-8", 1033}, {"en_GB.UTF-8", 2057}, {"es_ES", 1034},
        {"es_MX.UTF-8", 2058}, {"fr_FR.UTF-8", 1036}, {"it_IT", 1040}, {"ko_KR.EUC-KR", 1042},
        {"pt_BR.UTF-8", 1046}, {"pt_PT", 2070}, {"C", 1033}, {"POSIX", 1033}, {"C.UTF-8", 1033},
        {"", 1033}, {"xx_YY", 1033},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lcidFromLocaleName(c.name), c.lcid) << c.name;
}

// Sets the locale variables for one test and puts the old values back.
class LocaleEnvironment : public ::testing::Test {
protected:
    static constexpr const char* kVars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

    LocaleEnvironment()
    {
        for (size_t i = 0; i < 3; ++i) {
            // Copied into a string before unsetenv, which may invalidate the pointer getenv
            // returned.
            if (const char* v = std::getenv(kVars[i]))
                saved_[i] = v;
            unsetenv(kVars[i]);
        }
    }
    ~LocaleEnvironment() override
    {
        for (size_t i = 0; i < 3; ++i) {
            // An unset variable is removed again, not set to an empty text, so later code finds
            // the environment as it was.
            if (saved_[i])
                setenv(kVars[i], saved_[i]->c_str(), 1);
            else
                unsetenv(kVars[i]);
        }
    }

private:
    // In the order of kVars; nullopt means the variable was not set.
    std::optional<std::string> saved_[3];
};

// Variables are added from weakest to strongest while the weaker ones stay set, so each step
// proves precedence. The last step shows that an empty LC_ALL counts as unset: the result falls
// back to LC_MESSAGES, 1040.
TEST_F(LocaleEnvironment, UserDefaultFollowsLcAllThenLcMessagesThenLang)
{
    EXPECT_EQ(userDefaultLcid(), 1033u);
    setenv("LANG", "fr_FR.UTF-8", 1);
    EXPECT_EQ(userDefaultLcid(), 1036u);
    setenv("LC_MESSAGES", "it_IT.UTF-8", 1);
    EXPECT_EQ(userDefaultLcid(), 1040u);
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    EXPECT_EQ(userDefaultLcid(), 1031u);
    setenv("LC_ALL", "", 1);
    EXPECT_EQ(userDefaultLcid(), 1040u);
}

TEST_F(LocaleEnvironment, ThreadStartsWithTheUserDefaultAndKeepsItsOwn)
{
    setenv("LANG", "pt_BR.UTF-8", 1);
    setCurrentLcid(1031);
    Lcid seenByOther = 0;
    // join ends the thread before seenByOther is read, so the plain variable needs no lock.
    std::thread([&] {
        seenByOther = currentLcid();
        setCurrentLcid(1040);
    }).join();
    // The new thread sees 1046 from LANG, not the 1031 set by its creator, and its own 1040 does
    // not reach back.
    EXPECT_EQ(seenByOther, 1046u);
    EXPECT_EQ(currentLcid(), 1031u);
}

}  // namespace
}  // namespace kv::text
