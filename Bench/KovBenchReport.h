// Console output of the benchmark run plus, at the end, a table of every
// per-packet path against its bare codec work: time per packet of both,
// their ratio and what the plug-in adds on top.
#ifndef KOV_BENCH_REPORT_H
#define KOV_BENCH_REPORT_H

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

class KovBenchReporter : public benchmark::ConsoleReporter {
public:
    // Plain text: the output is meant for logs and the README as much as for a terminal.
    KovBenchReporter() : ConsoleReporter(OO_None) {}
    void ReportRuns(const std::vector<Run>& reports) override;
    // Rows for every "<name>/path" that has a "<name>/bare" partner.
    void PrintRatios() const;

private:
    // Microseconds per iteration by benchmark name; the median when repeated.
    std::map<std::string, double> m_us;
    std::map<std::string, bool> m_isMedian;
};

#endif  // KOV_BENCH_REPORT_H
