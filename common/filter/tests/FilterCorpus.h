// Filters as the viewer's Filter page writes them, shared by the tests of the grammar, the
// viewer and both readers: each case holds the condition lines, the text written from
// them, the expression that text parses to, and which of the corpus messages it selects.
// Every reader must accept every case and select the same messages.
#pragma once

#include "common/filter/FilterCondition.h"

#include <string>
#include <vector>

namespace kv::filter::corpus {

// The messages, stored in this order and with rising times, so that each reader yields
// the selected ones in this order. Severity and audience hold one flag each and texts
// compare in one letter case, where readers may differ.
struct Message {
    int severity;
    int audience;
    int verbosity;
    const char16_t* location;
    const char16_t* msgtext;
    const char16_t* when;  // MM/DD/YY HH:MM:SS, UTC
};

inline constexpr Message kMessages[] = {
    {1, 8, 0, u"Line 4", u"pump stopped", u"12/01/02 05:00:00"},
    {2, 4, 2, u"Line 4", u"valve it's open", u"12/01/02 06:00:00"},
    {4, 2, 5, u"Press", u"started", u"12/01/02 07:00:00"},
    {8, 8, 0, u"Press", u"audit done 100", u"12/02/02 06:00:00"},
    {2, 2, 9, u"a And b", u"PUMP restarted", u"01/01/03 00:00:00"},
};

// One line of the page: connector (0 And), negated, "(" count, ")" count, field, clause
// as its editor wrote it.
struct Line {
    int connector;
    int negated;
    int open;
    int close;
    const char16_t* field;
    const char16_t* clause;
};

struct Case {
    const char* name;
    std::vector<Line> lines;
    std::u16string text;     // written from the lines
    std::string tree;        // describe() of the parsed text; "" for no filter
    std::string selects;     // the selected messages, "1" the first
    std::u16string spelled;  // another spelling that reads to the same lines ("" none)
};

inline const std::vector<Case>& cases()
{
    static const std::vector<Case> all = {
        {"no condition", {}, u"", "", "12345", u"   "},
        {"text equals", {{0, 0, 0, 0, u"location", u" = 'Line 4'"}}, u"location  = 'Line 4' ", "#0", "12",
         u"[location] = 'Line 4'"},
        {"text contains", {{0, 0, 0, 0, u"msgtext", u" LIKE '%pump%'"}}, u"msgtext  LIKE '%pump%' ", "#0", "15", u""},
        {"text not equal", {{0, 0, 0, 0, u"location", u" <> 'Line 4'"}}, u"location  <> 'Line 4' ", "#0", "345", u""},
        {"quote doubled", {{0, 0, 0, 0, u"msgtext", u" = 'valve it''s open'"}}, u"msgtext  = 'valve it''s open' ",
         "#0", "2", u""},
        {"quote doubled in a pattern", {{0, 0, 0, 0, u"msgtext", u" LIKE '%it''s%'"}}, u"msgtext  LIKE '%it''s%' ",
         "#0", "2", u""},
        {"connector inside quotes", {{0, 0, 0, 0, u"location", u" = 'a And b'"}}, u"location  = 'a And b' ", "#0",
         "5", u""},
        {"number greater", {{0, 0, 0, 0, u"verbosity", u" > 2"}}, u"verbosity  > 2 ", "#0", "35", u""},
        {"number at most", {{0, 0, 0, 0, u"verbosity", u" <= 2"}}, u"verbosity  <= 2 ", "#0", "124", u""},
        {"number not equal", {{0, 0, 0, 0, u"verbosity", u" <> 0"}}, u"verbosity  <> 0 ", "#0", "235", u""},
        {"number at least", {{0, 0, 0, 0, u"verbosity", u" >= 5"}}, u"verbosity  >= 5 ", "#0", "35", u""},
        {"number less", {{0, 0, 0, 0, u"verbosity", u" < 5"}}, u"verbosity  < 5 ", "#0", "124",
         u"[verbosity]< 5"},
        {"number equals", {{0, 0, 0, 0, u"verbosity", u" = 0"}}, u"verbosity  = 0 ", "#0", "14", u""},
        {"severity", {{0, 0, 0, 0, u"severity", u"=2"}}, u"severity =2 ", "#0", "25", u""},
        {"audience", {{0, 0, 0, 0, u"audience", u"=8"}}, u"audience =8 ", "#0", "14", u""},
        {"enumeration equals", {{0, 0, 0, 0, u"severity", u" =  4"}}, u"severity  =  4 ", "#0", "3", u""},
        {"enumeration not equal", {{0, 0, 0, 0, u"severity", u" <>  2"}}, u"severity  <>  2 ", "#0", "134", u""},
        {"date from", {{0, 0, 0, 0, u"datetime", u">='12/01/02 06:00:00'"}}, u"datetime >='12/01/02 06:00:00' ", "#0",
         "2345", u""},
        {"date before", {{0, 0, 0, 0, u"datetime", u"<'12/01/02 06:00:00'"}}, u"datetime <'12/01/02 06:00:00' ", "#0",
         "1", u""},
        {"date at", {{0, 0, 0, 0, u"datetime", u"='12/02/02 06:00:00'"}}, u"datetime ='12/02/02 06:00:00' ", "#0", "4",
         u""},
        {"date up to", {{0, 0, 0, 0, u"datetime", u"<='12/01/02 07:00:00'"}}, u"datetime <='12/01/02 07:00:00' ", "#0",
         "123", u""},
        {"date after", {{0, 0, 0, 0, u"datetime", u">'12/02/02 06:00:00'"}}, u"datetime >'12/02/02 06:00:00' ", "#0",
         "5", u""},
        {"negated", {{0, 1, 0, 0, u"location", u" = 'Press'"}}, u"Not (location  = 'Press') ", "Not(#0)", "125", u""},
        {"or", {{0, 0, 0, 0, u"severity", u"=1"}, {1, 0, 0, 0, u"severity", u"=4"}}, u"severity =1 Or severity =4 ",
         "Or(#0,#1)", "13", u""},
        {"and before or",
         {{0, 0, 0, 0, u"location", u" = 'Press'"}, {0, 0, 0, 0, u"verbosity", u" > 0"},
          {1, 0, 0, 0, u"severity", u"=1"}},
         u"location  = 'Press' And verbosity  > 0 Or severity =1 ", "Or(And(#0,#1),#2)", "13", u""},
        {"parentheses",
         {{0, 0, 0, 0, u"location", u" = 'Press'"}, {0, 0, 1, 0, u"verbosity", u" > 0"},
          {1, 0, 0, 1, u"severity", u"=8"}},
         u"location  = 'Press' And (verbosity  > 0 Or severity =8) ", "And(#0,Or(#1,#2))", "34", u""},
        {"nested parentheses",
         {{0, 0, 2, 1, u"severity", u"=1"}, {1, 0, 1, 2, u"severity", u"=2"}, {0, 0, 0, 0, u"location", u" = 'Line 4'"}},
         u"((severity =1) Or (severity =2)) And location  = 'Line 4' ", "And(Or(#0,#1),#2)", "12", u""},
        {"negated in parentheses",
         {{0, 1, 1, 1, u"severity", u"=8"}, {0, 0, 0, 0, u"location", u" = 'Press'"}},
         u"(Not (severity =8)) And location  = 'Press' ", "And(Not(#0),#1)", "3",
         u"( Not (severity =8) ) And [location]= 'Press'"},
    };
    return all;
}

inline FilterCondition conditionOf(const Line& line)
{
    FilterCondition c;
    c.connector = line.connector;
    c.negated = line.negated;
    c.openParens = std::int16_t(line.open);
    c.closeParens = std::int16_t(line.close);
    c.fieldName = line.field;
    c.clause = line.clause;
    return c;
}

}  // namespace kv::filter::corpus
