// report.html: the run's report as one self-contained page (inline SVG, no
// script, no network): the verdict first, a table of the sessions, then per
// session what was played against what was heard, what was sent against what
// was recorded, both spectra, the latency histogram and the packet intervals.
#ifndef KOV_HOST_HTML_REPORT_H
#define KOV_HOST_HTML_REPORT_H

#include <string>
#include <vector>

#include "KovHostReport.h"

// The page's path beside the JSON report: "out/report.json" -> "out/report.html".
std::string KovHostHtmlReportPath(const std::string& jsonPath);

std::string KovHostHtmlReport(const KovHostRunInfo& info, const std::vector<KovHostSessionResult>& sessions);

#endif  // KOV_HOST_HTML_REPORT_H
