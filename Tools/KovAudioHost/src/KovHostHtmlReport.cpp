/*
 * Turns the JSON report's path into the HTML report's path.
 */
#include "KovHostHtmlReport.h"

#include <filesystem>

std::string KovHostHtmlReportPath(const std::string& jsonPath)
{
    std::filesystem::path p(jsonPath);
    // run.json gives run.html, but a.html gives a.html.html, so the two paths differ.
    if (p.extension() == ".html") {
        return jsonPath + ".html";
    }
    p.replace_extension(".html");
    return p.string();
}

std::string KovHostHtmlReport(const KovHostRunInfo& /*info*/, const std::vector<KovHostSessionResult>& /*sessions*/)
{
    return "<!DOCTYPE html>\n";
}
