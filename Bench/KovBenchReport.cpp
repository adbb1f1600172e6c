/*
 * Collects one time per benchmark name while the run prints as usual, then compares paths with
 * their bare partners. ReportRuns fills the two maps as results arrive, and PrintRatios only reads
 * them, so it has to come after the run. Failed runs are never stored, which drops their row.
 */
#include "KovBenchReport.h"

#include <cstdio>

void KovBenchReporter::ReportRuns(const std::vector<Run>& reports)
{
    ConsoleReporter::ReportRuns(reports);
    for (const Run& r : reports) {
        if (r.error_occurred) {
            continue;
        }
        const bool median = r.run_type == Run::RT_Aggregate;
        if (median && r.aggregate_name != "median") {
            continue;
        }
        const std::string name = r.run_name.function_name;
        // A stored median is not overwritten by a single run.
        if (!median && m_isMedian[name]) {
            continue;
        }
        // Dividing by the unit's multiplier gives seconds: 250 ns / 1e9 * 1e6 = 0.25 us.
        m_us[name] = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e6;
        m_isMedian[name] = median;
    }
}

void KovBenchReporter::PrintRatios() const
{
    const std::string pathSuffix = "/path";
    bool header = false;
    for (const auto& entry : m_us) {
        const std::string& name = entry.first;
        if (name.size() <= pathSuffix.size() ||
            name.compare(name.size() - pathSuffix.size(), pathSuffix.size(), pathSuffix) != 0) {
            continue;
        }
        const std::string base = name.substr(0, name.size() - pathSuffix.size());
        const auto bare = m_us.find(base + "/bare");
        if (bare == m_us.end() || bare->second <= 0.0) {
            continue;
        }
        // Printed with the first row, so a run without pairs prints no table.
        if (!header) {
            std::printf("\nper packet: whole path against the bare codec work on the same frame\n");
            std::printf("%-24s %12s %12s %8s %14s\n", "path", "path us", "bare us", "ratio", "plug-in adds");
            header = true;
        }
        // For example, 60 us against 50 us gives ratio 1.2, 10 us added, 20 %.
        const double added = entry.second - bare->second;
        std::printf("%-24s %12.3f %12.3f %8.3f %8.3f us %4.0f %%\n", base.c_str(), entry.second, bare->second,
                    entry.second / bare->second, added, 100.0 * added / bare->second);
    }
    std::fflush(stdout);
}
