// Paint cost of a full page of a virtual report list at row 0 and at row 1,000,000, in
// instructions counted by callgrind. Run without arguments: it runs itself under valgrind
// for each top row in turn, five times each, and prints the median ratio (goal: under 1.2).
// "report_paint_bench paint <top>" is one measured run.
#include "Diagnostics/viewer/reportctrl/ReportCtrl.h"

#include <QApplication>
#include <QImage>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <valgrind/callgrind.h>
#include <vector>

namespace {

// Answers every cell with a short text of the same length at any row, so that only the
// list's own cost can differ.
class BenchParent : public report::ReportParent {
public:
    long onItemRequest(report::ReportItem& it) override
    {
        if (it.subitem >= 0 && it.text) {
            int n = std::snprintf(buf_, sizeof buf_, "Event %07d field %d", it.item, it.subitem);
            for (int i = 0; i < n; ++i) it.text[i] = char16_t(buf_[i]);
        }
        it.mask = report::ItemText;
        return 0;
    }

private:
    char buf_[64];
};

int paint(int argc, char** argv, int top)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    BenchParent parent;
    report::CReportCtrl list(report::ReportStyleVirtual | report::ReportStyleCellTips, &parent);
    for (int i = 0; i < 8; ++i) {
        report::ReportSubItem def;
        def.width = 120;
        def.caption = u"Field";
        list.model().defineSubItem(i, def);
        list.model().insertColumn(i, i);
    }
    list.resize(1000, 700);
    list.setItemCount(2'000'000);
    list.model().setTopRow(top);
    QImage image(list.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    list.viewport()->render(&image);  // warms fonts and glyph caches
    list.model().invalidateCachedItem(report::NoRow);
    CALLGRIND_START_INSTRUMENTATION;
    for (int i = 0; i < 5; ++i) {
        list.model().invalidateCachedItem(report::NoRow);  // every paint asks the parent again
        list.viewport()->render(&image);
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    return 0;
}

long long countInstructions(const std::string& self, int top)
{
    std::string out = "/tmp/report_paint_bench." + std::to_string(getpid()) + ".out";
    std::string cmd = "valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file=" + out + " " + self +
                      " paint " + std::to_string(top) + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return -1;
    std::ifstream in(out);
    std::string line;
    long long total = -1;
    while (std::getline(in, line))
        if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0) total = std::atoll(line.c_str() + line.find(':') + 1);
    std::remove(out.c_str());
    return total;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::string(argv[1]) == "paint") return paint(argc, argv, std::atoi(argv[2]));
    std::string self = argv[0];
    std::vector<double> ratios;
    for (int run = 0; run < 5; ++run) {
        long long atZero = countInstructions(self, 0);
        long long atMillion = countInstructions(self, 1'000'000);
        if (atZero <= 0 || atMillion <= 0) {
            std::fprintf(stderr, "callgrind run failed (is valgrind installed?)\n");
            return 1;
        }
        std::printf("run %d: row 0 %lld Ir, row 1000000 %lld Ir\n", run, atZero, atMillion);
        ratios.push_back(double(atMillion) / double(atZero));
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("median paint cost ratio row 1000000 / row 0: %.3f (goal < 1.2)\n", ratios[ratios.size() / 2]);
    return 0;
}
