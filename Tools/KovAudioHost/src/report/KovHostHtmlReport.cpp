/*
 * Builds the whole report page as one string: style, verdict, a spread table for folded runs, one
 * table row per shown session, then one section with six plots for each of them.
 * KovHostFoldSessions runs first, and its list of shown indexes drives both the rows and the
 * sections, so each row's link has a section to jump to. The helpers append to the same string in
 * document order, which means an element opened by one call must be closed before the next part
 * starts. The plots share one coordinate system: Axes holds the data range, and MapX and MapY turn
 * data values into SVG units.
 */
#include "KovHostHtmlReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "KovHostAnalysis.h"
#include "KovHostReportFold.h"
#include "KovHostSpectrum.h"

namespace {

// Plot area inside each SVG, in its own units.
constexpr double kWidth = 420.0;
constexpr double kHeight = 200.0;
// The margins hold the tick and axis labels. What remains for the data is 364 by 162 units: x from
// 46 to 410, y from 10 to 172.
constexpr double kLeft = 46.0;
constexpr double kRight = 10.0;
constexpr double kTop = 10.0;
constexpr double kBottom = 28.0;
// Points drawn per line at most: a session's section stays near 12 KB.
constexpr size_t kMaxPoints = 200;

// The class names here are the ones the markup below writes, so a rename has to be made on both
// sides. The plot captions name the colours of .test (red) and .ref (blue, dashed) in words and
// must change together with them.
const char kStyle[] = "body{font:14px/1.4 sans-serif;margin:1.5em;color:#222}"
                      "h1{margin:0 0 .3em}h2{margin:1.2em 0 .4em}"
                      ".verdict{padding:.8em 1em;border-radius:6px;margin-bottom:1em}"
                      ".verdict.ok{background:#e3f4e1;border:1px solid #7bc47f}"
                      ".verdict.fail{background:#fbe3e1;border:1px solid #e08a80}"
                      ".verdict.interrupted{background:#fdf3d8;border:1px solid #d9b44a}"
                      ".meta{font-size:12px;color:#555;word-break:break-all}"
                      "table{border-collapse:collapse;font-size:13px}"
                      "td,th{border:1px solid #ccc;padding:2px 6px;text-align:right}"
                      "td.l,th.l{text-align:left}"
                      "tr.fail td{background:#fdf0ef}"
                      ".session{border-top:1px solid #ccc;margin-top:1em}"
                      ".plots{display:flex;flex-wrap:wrap;gap:10px}"
                      "figure{margin:0;border:1px solid #ddd;padding:4px}"
                      "figcaption{font-size:12px;color:#444}"
                      "svg{display:block;background:#fff}"
                      ".ax{stroke:#999;stroke-width:1;fill:none}.lbl{font-size:10px;fill:#555}"
                      ".grid{stroke:#eee;stroke-width:1}"
                      ".test{stroke:#d62728;fill:none;stroke-width:1.6}"
                      ".ref{stroke:#1f77b4;fill:none;stroke-width:1.2;stroke-dasharray:4 3}"
                      ".bar{fill:#1f77b4}.msg{font-size:12px;fill:#888}"
                      ".problem{color:#b00}.note{color:#555}.warning{color:#8a5a00}";

// Makes text fit for element content and for attributes in double quotes. A single quote is left
// as it is, so attributes filled from this must not use single quotes. Only ASCII characters are
// replaced, so UTF-8 sequences pass through whole.
std::string Escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Fixed-point text, cut at 47 characters. The decimal sign follows the C locale, and SVG
// coordinates need it to be a point.
std::string Num(double v, int decimals = 1)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// A dash stands for a stream that is absent or has no valid ratio. An exact match gets words
// instead of a number, because without any noise the ratio has no finite value.
std::string SnrText(const KovHostStreamReport& s)
{
    if (!s.present || !s.snr.valid) {
        return "-";
    }
    return s.snr.exact ? "inf (bit-exact)" : Num(s.snr.snrDb) + " dB";
}

// One line of a plot. cls is not owned and must outlive the series; the callers here pass string
// literals. It becomes the CSS class and so picks the colour.
struct Series {
    std::vector<std::pair<double, double>> points;  // (x, y) in data units
    const char* cls;                                // "ref" or "test"
    std::string name;
};

// The data range and labels of one plot. x1 must differ from x0 and y1 from y0, because the
// mapping divides by the difference; with logX, x0 must also be above 0.
struct Axes {
    double x0, x1, y0, y1;
    bool logX;
    std::string xLabel;
    std::string yLabel;
};

// Scales x to the plot width. On a linear axis from 0 to 20, the value 10 lands at 46 + 0.5 * 364
// = 228. A linear x is not limited to the range, so callers choose an axis that covers their
// points.
double MapX(const Axes& a, double x)
{
    const double lo = a.logX ? std::log10(a.x0) : a.x0;
    const double hi = a.logX ? std::log10(a.x1) : a.x1;
    // Values below the left end are lifted to it, which also keeps zero and negative values out of
    // the logarithm.
    const double v = a.logX ? std::log10(std::max(x, a.x0)) : x;
    return kLeft + (v - lo) / (hi - lo) * (kWidth - kLeft - kRight);
}

// SVG y grows downwards, so the value is subtracted from the baseline at 172. On an axis from 0 to
// 40, the value 10 lands at 172 - 0.25 * 162 = 131.5. Values outside the range are drawn on its
// edge.
double MapY(const Axes& a, double y)
{
    const double v = std::min(std::max(y, a.y0), a.y1);
    return kHeight - kBottom - (v - a.y0) / (a.y1 - a.y0) * (kHeight - kTop - kBottom);
}

// Tick values of a linear axis: multiples of 1, 2 or 5 times a power of ten,
// about five over the range, ends included.
std::vector<double> LinearTicks(double lo, double hi)
{
    std::vector<double> ticks;
    // Written as a negated comparison so that NaN ends here as well as an empty or reversed range,
    // before the logarithm below.
    if (!(hi > lo)) {
        return {lo};
    }
    const double rough = (hi - lo) / 5.0;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    // Takes the first round step that is not smaller than a fifth of the range. For 0 to 40, rough
    // is 8 and power is 1, so 1, 2 and 5 are too small and the step is 10: ticks at 0, 10, 20, 30
    // and 40.
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
        step = m * power;
        if (step >= rough) {
            break;
        }
    }
    // Starts at the first multiple of step inside the range: for -32768 to 32767 the step is 20000
    // and the ticks are -20000, 0 and 20000. The small tolerance keeps the last tick when repeated
    // addition has rounded it slightly past hi.
    for (double v = std::ceil(lo / step) * step; v <= hi + step * 1e-9; v += step) {
        // A sum that should be zero can end as a tiny positive or negative number; it is set to 0
        // so that the label does not read "-0".
        ticks.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
    }
    return ticks;
}

// Tick values of a log axis: the decades and their halves (50, 100, 500,
// 1000, ...) within the range.
std::vector<double> LogTicks(double lo, double hi)
{
    std::vector<double> ticks;
    // lo must be above 0. For 50 to 24000 the loop starts at decade 10, drops 10 itself, and keeps
    // 50, 100, 500, 1000, 5000 and 10000; 50000 is past the end.
    for (double decade = std::pow(10.0, std::floor(std::log10(lo))); decade <= hi; decade *= 10.0) {
        for (const double m : {1.0, 5.0}) {
            const double v = m * decade;
            if (v >= lo * (1 - 1e-9) && v <= hi * (1 + 1e-9)) {
                ticks.push_back(v);
            }
        }
    }
    return ticks;
}

// Shortens a tick label without losing digits that matter: 20000 becomes "20k", 1500 becomes
// "1.5k", 1250 stays "1250" and 0.5 stays "0.5".
std::string TickText(double v)
{
    const double a = std::fabs(v);
    if (a >= 1000.0 && std::fmod(a, 1000.0) == 0.0) {
        return Num(v / 1000.0, 0) + "k";
    }
    if (a >= 1000.0 && std::fmod(a, 100.0) == 0.0) {
        return Num(v / 1000.0, 1) + "k";
    }
    return a >= 10 || std::fmod(a, 1.0) == 0.0 ? Num(v, 0) : Num(v, 1);
}

// Starts the svg element and draws grid, labels and axes. The element is left open so that the
// caller's data lies over the grid; the caller must append the closing tag.
void OpenSvg(std::string* html, const Axes& a)
{
    *html += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(kWidth, 0) + "\" height=\"" + Num(kHeight, 0) +
             "\" viewBox=\"0 0 " + Num(kWidth, 0) + " " + Num(kHeight, 0) + "\">";
    const double bottom = kHeight - kBottom;
    auto label = [&](double x, double y, const std::string& text, const char* anchor) {
        *html += "<text class=\"lbl\" x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" text-anchor=\"" + anchor + "\">" +
                 Escape(text) + "</text>";
    };
    // A faint grid line and a label at every tick, then the axes over them.
    for (const double v : LinearTicks(a.y0, a.y1)) {
        const double y = MapY(a, v);
        *html += "<path class=\"grid\" d=\"M" + Num(kLeft) + " " + Num(y) + "H" + Num(kWidth - kRight) + "\"/>";
        label(kLeft - 3, y + 3, TickText(v), "end");
    }
    for (const double v : a.logX ? LogTicks(a.x0, a.x1) : LinearTicks(a.x0, a.x1)) {
        const double x = MapX(a, v);
        *html += "<path class=\"grid\" d=\"M" + Num(x) + " " + Num(kTop) + "V" + Num(bottom) + "\"/>";
        label(x, bottom + 12, TickText(v), "middle");
    }
    *html += "<path class=\"ax\" d=\"M" + Num(kLeft) + " " + Num(kTop) + "V" + Num(bottom) + "H" +
             Num(kWidth - kRight) + "\"/>";
    label((kLeft + kWidth - kRight) / 2, kHeight - 3, a.xLabel, "middle");
    // The y label runs up the left edge, clear of the tick labels.
    *html += "<text class=\"lbl\" text-anchor=\"middle\" transform=\"translate(9 " + Num((kTop + bottom) / 2) +
             ") rotate(-90)\">" + Escape(a.yLabel) + "</text>";
}

void Message(std::string* html, const std::string& text)
{
    *html += "<text class=\"msg\" x=\"" + Num(kWidth / 2) + "\" y=\"" + Num(kHeight / 2) +
             "\" text-anchor=\"middle\">" + Escape(text) + "</text>";
}

// One figure of the session: a line plot, or the reason there is none.
void LinePlot(std::string* html, const char* cls, const std::string& caption, const Axes& a,
              const std::vector<Series>& series, const std::string& empty)
{
    *html += "<figure class=\"plot " + std::string(cls) + "\"><figcaption>" + Escape(caption) + "</figcaption>";
    OpenSvg(html, a);
    bool any = false;
    for (const Series& s : series) {
        // One point makes no line. Empty series are dropped here too, so callers may pass them
        // without a check.
        if (s.points.size() < 2) {
            continue;
        }
        any = true;
        *html += "<polyline class=\"" + std::string(s.cls) + "\" points=\"";
        for (const auto& p : s.points) {
            // Whole units: the plot is drawn at one unit per pixel.
            *html += Num(MapX(a, p.first), 0) + "," + Num(MapY(a, p.second), 0) + " ";
        }
        *html += "\"><title>" + Escape(s.name) + "</title></polyline>";
    }
    // The reason appears only when no series could be drawn; one usable line is enough to suppress
    // it.
    if (!any) {
        Message(html, empty);
    }
    *html += "</svg></figure>";
}

// Every step-th sample of an excerpt, as (ms, sample) points.
std::vector<std::pair<double, double>> WavePoints(const std::vector<int16_t>& samples, int rate)
{
    std::vector<std::pair<double, double>> out;
    // Rounded up, so that at most kMaxPoints samples are taken: 960 samples give a step of 5 and
    // 192 points. The samples between are skipped, not averaged.
    const size_t step = std::max<size_t>(1, (samples.size() + kMaxPoints - 1) / kMaxPoints);
    for (size_t i = 0; i < samples.size(); i += step) {
        out.emplace_back(1000.0 * static_cast<double>(i) / rate, samples[i]);
    }
    return out;
}

void ExcerptPlot(std::string* html, const char* cls, const std::string& caption, const KovHostStreamReport& s,
                 const char* refName, const char* testName)
{
    // The axis is as long as the test excerpt: 960 samples at 48000 Hz give 20 ms. Without an
    // excerpt the fixed 20 ms keeps the range from being empty, which MapX could not divide by.
    const double ms = s.sampleRate > 0 && !s.excerptTest.empty()
                          ? 1000.0 * static_cast<double>(s.excerptTest.size()) / s.sampleRate
                          : 20.0;
    const Axes a{0.0, ms, -32768.0, 32767.0, false, "ms (channel 0, aligned)", "sample"};
    std::vector<Series> series;
    // WavePoints divides by the rate, so without one no series is made and LinePlot shows the
    // message instead.
    if (s.sampleRate > 0) {
        // What went in is drawn last, dashed over what came out: where the
        // two match, both stay visible.
        series.push_back(Series{WavePoints(s.excerptTest, s.sampleRate), "test", testName});
        series.push_back(Series{WavePoints(s.excerptRef, s.sampleRate), "ref", refName});
    }
    LinePlot(html, cls, caption, a, series, s.present ? "too little audio to align" : "no audio");
}

// Spectrum bins on a log axis, the loudest bin per drawn point.
std::vector<std::pair<double, double>> SpectrumPoints(const std::vector<float>& db, int rate)
{
    std::vector<std::pair<double, double>> out;
    if (db.empty() || rate <= 0) {
        return out;
    }
    const double binHz = static_cast<double>(rate) / kKovHostSpectrumFrames;
    const double lo = std::log10(50.0);
    const double hi = std::log10(rate / 2.0);
    // Bin 0 is the constant part at 0 Hz, which has no place on a log axis.
    size_t k = 1;
    for (size_t p = 0; p < kMaxPoints && k < db.size(); ++p) {
        // The upper edges are evenly spaced in the logarithm from 50 Hz to half the rate. At 48000
        // Hz each is about 3 percent above the one before, so the first is near 51.6 Hz.
        const double edge = std::pow(10.0, lo + (hi - lo) * static_cast<double>(p + 1) / kMaxPoints);
        // Starts below the bottom of the plot at -120, so a group with only very quiet bins is
        // drawn on the lower edge by MapY.
        float loudest = -160.0f;
        size_t at = k;
        // Takes bins up to the edge, but at least one: at == k holds on the first turn even when
        // that bin already lies past the edge. Each point therefore uses up a bin, and where bins
        // are wider than the edge spacing every bin gets its own point.
        for (; k < db.size() && (static_cast<double>(k) * binHz <= edge || at == k); ++k) {
            if (db[k] > loudest) {
                loudest = db[k];
            }
        }
        // The point stands at the first bin of its group, whichever bin was the loudest.
        out.emplace_back(static_cast<double>(at) * binHz, loudest);
    }
    return out;
}

void SpectrumPlot(std::string* html, const char* cls, const std::string& caption, const KovHostStreamReport& s,
                  const char* refName, const char* testName)
{
    // Half the sample rate is the highest frequency the stream can hold. The fallback only gives
    // an empty plot a valid axis, since SpectrumPoints returns nothing without a rate.
    const double top = s.sampleRate > 0 ? s.sampleRate / 2.0 : 24000.0;
    const Axes a{50.0, top, -120.0, 0.0, true, "Hz (log)", "dBFS"};
    std::vector<Series> series;
    series.push_back(Series{SpectrumPoints(s.spectrumTestDb, s.sampleRate), "test", testName});
    series.push_back(Series{SpectrumPoints(s.spectrumRefDb, s.sampleRate), "ref", refName});
    LinePlot(html, cls, caption, a, series, s.present ? "too little audio for a spectrum" : "no audio");
}

// Draws its own bars instead of using LinePlot, but follows the same pattern: open the figure,
// call OpenSvg, add the data or a message, then close both elements.
void LatencyHistogram(std::string* html, const std::vector<double>& latencyMs)
{
    *html += "<figure class=\"plot latency-histogram\"><figcaption>playback latency, speaker to host "
             "(packets per 1 ms)</figcaption>";
    const double maxMs = latencyMs.empty() ? 10.0 : *std::max_element(latencyMs.begin(), latencyMs.end());
    // At most 80 bars. A longest latency of 12.3 ms gives 14 bins of 1 ms; 200 ms would need 201,
    // so it gets 80 bins, each ceil(201 / 80) = 3 ms wide.
    const size_t bins = std::min<size_t>(80, static_cast<size_t>(std::ceil(std::max(maxMs, 1.0))) + 1);
    const double width = std::max(1.0, std::ceil((maxMs + 1.0) / static_cast<double>(bins)));
    std::vector<size_t> count(bins, 0);
    for (const double v : latencyMs) {
        // Negative latencies count in the first bin, and the last bin takes whatever would fall
        // past the end, so every index stays inside count.
        count[std::min(bins - 1, static_cast<size_t>(std::max(0.0, v) / width))]++;
    }
    // At least 1, so that the y axis has a height even when no packet was counted.
    const size_t most = count.empty() ? 1 : std::max<size_t>(1, *std::max_element(count.begin(), count.end()));
    const Axes a{0.0, width * static_cast<double>(bins), 0.0, static_cast<double>(most), false, "ms", "packets"};
    OpenSvg(html, a);
    if (latencyMs.empty()) {
        Message(html, "no playback packets");
    }
    for (size_t i = 0; i < bins; ++i) {
        if (count[i] == 0) {
            continue;
        }
        const double x = MapX(a, width * static_cast<double>(i));
        const double w = MapX(a, width * static_cast<double>(i + 1)) - x;
        const double y = MapY(a, static_cast<double>(count[i]));
        *html += "<rect class=\"bar\" x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" width=\"" + Num(std::max(1.0, w - 1)) +
                 "\" height=\"" + Num(kHeight - kBottom - y) + "\"><title>" + Num(width * i, 0) + ".." +
                 Num(width * (i + 1), 0) + " ms: " + std::to_string(count[i]) + "</title></rect>";
    }
    *html += "</svg></figure>";
}

// Draws the interval after each packet, thinned to at most 200 points; 1000 intervals give
// stretches of 5.
void IntervalPlot(std::string* html, const std::vector<float>& intervalMs)
{
    std::vector<std::pair<double, double>> points;
    // The axis reaches at least 40 ms, so that ordinary small differences are not blown up to full
    // height. A longer interval raises it to the next ten: 63 ms gives an axis up to 70.
    double most = 40.0;
    const size_t step = std::max<size_t>(1, (intervalMs.size() + kMaxPoints - 1) / kMaxPoints);
    for (size_t i = 0; i < intervalMs.size(); i += step) {
        // The longest interval of each drawn stretch, so that no gap hides.
        float longest = 0.0f;
        for (size_t j = i; j < std::min(intervalMs.size(), i + step); ++j) {
            longest = std::max(longest, intervalMs[j]);
        }
        points.emplace_back(static_cast<double>(i), longest);
        most = std::max(most, static_cast<double>(longest));
    }
    // At least one packet wide, because an empty list would otherwise give a range of zero.
    const Axes a{0.0,   std::max<double>(1.0, static_cast<double>(intervalMs.size())),
                 0.0,   std::ceil(most / 10.0) * 10.0,
                 false, "packet",
                 "ms"};
    LinePlot(html, "packet-intervals", "time from each playback packet to the next (gap: over 60 ms)", a,
             {Series{points, "test", "interval"}}, "no playback packets");
}

// Prefers heard and falls back to metricsHeard, which may be absent as well. The row and the
// section of a session both ask here, so they describe the same stream. The result refers into r
// and is valid only as long as r is.
const KovHostStreamReport& MainPlayStream(const KovHostSessionResult& r)
{
    return r.heard.present ? r.heard : r.metricsHeard;
}

// How a stream compares with the simulator's reference of it.
std::string ReferenceText(const KovHostStreamReport& s)
{
    // Absence is tested first, so a stream that never arrived says so even when its comparison was
    // skipped.
    if (!s.present) {
        return "nothing arrived";
    }
    if (s.reference.skipped) {
        return "not compared (this run takes only some sessions against the reference)";
    }
    return s.reference.Matches() ? "equal to the reference" : "differs from the reference";
}

// A session's result word. In an interrupted run no session reads "ok":
// one without a problem ended early all the same.
const char* ResultWord(const KovHostSessionResult& r, bool interrupted)
{
    // A problem outweighs the interruption: a failed session reads "FAIL" in an interrupted run
    // too.
    if (!r.ok) {
        return "FAIL";
    }
    return interrupted ? "ended early" : "ok";
}

// Writes the details of one session. The id "session-N" is the target of the link in SessionRow,
// so both must build it the same way, and session ids must be unique within the page.
void SessionSection(std::string* html, const KovHostSessionResult& r, bool interrupted)
{
    const std::string id = std::to_string(r.sessionId);
    *html += "<section class=\"session\" id=\"session-" + id + "\" data-ok=\"" + (r.ok ? "true" : "false") + "\">";
    *html += "<h2>Session " + id + ": " + ResultWord(r, interrupted) + "</h2>";
    if (!r.problems.empty() || !r.notes.empty()) {
        *html += "<ul>";
        for (const auto& p : r.problems) {
            *html += "<li class=\"problem\">" + Escape(p) + "</li>";
        }
        for (const auto& n : r.notes) {
            *html += "<li class=\"note\">" + Escape(n) + "</li>";
        }
        *html += "</ul>";
    }
    const KovHostStreamReport& play = MainPlayStream(r);
    *html += "<p>playback: " + std::to_string(r.clock.packets) + " packets, " + ReferenceText(play) + ", SNR " +
             Escape(SnrText(play)) + ", " + std::to_string(r.clock.gaps) + " gaps, longest interval " +
             Num(r.clock.maxIntervalMs) + " ms; microphone: " + std::to_string(r.client.micPackets) + " packets, " +
             ReferenceText(r.recorded) + ", SNR " + Escape(SnrText(r.recorded)) + "</p>";
    *html += "<div class=\"plots\">";
    // A stream not taken against the reference has no original to draw beside it.
    const bool played = !play.reference.skipped;
    // played changes only the caption. The reference excerpt is passed either way, and LinePlot
    // leaves it out when it has fewer than two points.
    ExcerptPlot(html, "excerpt-play",
                played ? "played (blue, dashed) against heard by the client (red)" : "heard by the client (red)", play,
                "played", "heard");
    ExcerptPlot(html, "excerpt-record", "sent by the client (blue, dashed) against recorded by the application (red)",
                r.recorded, "sent", "recorded");
    SpectrumPlot(html, "spectrum-play",
                 played ? "playback spectrum: played (blue, dashed), heard (red)" : "playback spectrum: heard (red)",
                 play, "played", "heard");
    SpectrumPlot(html, "spectrum-record", "microphone spectrum: sent (blue, dashed), recorded (red)", r.recorded,
                 "sent", "recorded");
    LatencyHistogram(html, r.clock.latencyMs);
    IntervalPlot(html, r.clock.intervalMs);
    *html += "</div></section>\n";
}

}  // namespace

// Derives the page's path from that of the JSON report: "run.json" and "run" both give "run.html".
// A JSON report itself named "run.html" gives "run.html.html", so that the page does not overwrite
// it.
std::string KovHostHtmlReportPath(const std::string& jsonPath)
{
    std::filesystem::path p(jsonPath);
    if (p.extension() == ".html") {
        return jsonPath + ".html";
    }
    p.replace_extension(".html");
    return p.string();
}

namespace {

// Writes the page header: the headline, errors of the run as a whole, then the settings and
// warnings needed to read the results.
void Verdict(std::string* html, const KovHostRunInfo& info, const KovHostFold& fold)
{
    const size_t total = fold.keys.size();
    // A run without sessions is not ok, and neither is one with a run error, even when each
    // session passed.
    const bool allOk = fold.ok == total && total > 0 && info.runErrors.empty();
    // An interrupted run never reads "ok": its sessions ended early.
    const char* cls = info.interrupted ? "interrupted" : (allOk ? "ok" : "fail");
    // The interruption takes precedence over the result, as it does for the class above, so colour
    // and headline agree.
    const std::string head = info.interrupted ? "INTERRUPTED by " + info.interruptedBy : (allOk ? "ok" : "FAIL");
    const std::string count = info.interrupted
                                  ? "the sessions ended early, " + std::to_string(fold.ok) + " of " +
                                        std::to_string(total) + " without a problem until then"
                                  : std::to_string(fold.ok) + " of " + std::to_string(total) + " sessions ok";
    *html += std::string("<header class=\"verdict ") + cls + "\" id=\"verdict\"><h1>" + Escape(head) + ": " + count +
             "</h1>";
    for (const auto& e : info.runErrors) {
        *html += "<p class=\"problem\">" + Escape(e) + "</p>";
    }
    *html += "<p>" + std::to_string(info.sessions) + " session(s), " + Num(info.seconds) + " s, " + Escape(info.mode) +
             " mode, metrics route " + Escape(info.metricsRoute) + (info.interrupted ? " (interrupted)" : "") + "</p>";
    *html += "<p class=\"meta\">kov-audio-host " + Escape(info.version) + ", started " + Escape(info.startedAt) +
             "<br>command: " + Escape(info.commandLine) + "<br>plug-in: " + Escape(info.pluginPath) +
             "<br>speaker: " + Escape(info.playSource) + "; microphone: " + Escape(info.micSource) +
             "<br>policy: " + Escape(info.policy) + " (AudioEnable " + std::to_string(info.policyInForce.audioEnable) +
             ", AudioPlayEnable " + std::to_string(info.policyInForce.playEnable) + ", AudioRecordEnable " +
             std::to_string(info.policyInForce.recordEnable) + ")</p>";
    for (const auto& w : info.policyInForce.warnings) {
        *html += "<p class=\"note\">policy: " + Escape(w) + "</p>";
    }
    for (const auto& w : info.inputWarnings) {
        *html += "<p class=\"warning\">warning: " + Escape(w) + "</p>";
    }
    *html += "</header>\n";
}

// Writes one line of the session table. k must be the keys entry of the same session as r; the
// caller ensures this by using one index for both.
void SessionRow(std::string* html, const KovHostSessionResult& r, const KovHostSessionKeys& k, bool interrupted)
{
    // Problems come before notes, joined with "; ". The text is collected raw and escaped once
    // when the cell is written, since escaping it here too would show the entities.
    std::string why;
    for (const auto& p : r.problems) {
        why += (why.empty() ? "" : "; ") + p;
    }
    for (const auto& n : r.notes) {
        why += (why.empty() ? "" : "; ") + n;
    }
    const std::string id = std::to_string(r.sessionId);
    *html += std::string("<tr class=\"") + (r.ok ? "ok" : "fail") + "\"><td><a href=\"#session-" + id + "\">" + id +
             "</a></td><td class=\"l\">" + ResultWord(r, interrupted) + "</td><td>" + std::to_string(r.clock.packets) +
             "</td><td>" + Num(k.latencyP50) + " / " + Num(k.latencyP99) + " / " + Num(k.latencyMax) + "</td><td>" +
             std::to_string(r.clock.gaps) + "</td><td>" + std::to_string(k.missing) + "</td><td>" +
             Escape(SnrText(MainPlayStream(r))) + "</td><td>" + std::to_string(r.client.micPackets) + "</td><td>" +
             Escape(SnrText(r.recorded)) + "</td><td class=\"l\">" + Escape(why) + "</td></tr>\n";
}

// The spread of the key numbers over every session of a folded run.
void SpreadTable(std::string* html, const KovHostFold& fold, bool interrupted)
{
    *html += "<h2>All " + std::to_string(fold.keys.size()) + " sessions: " + std::to_string(fold.ok) +
             (interrupted ? " without a problem until the interruption, " : " ok, ") + std::to_string(fold.notOk) +
             " with problems</h2>";
    *html += "<table id=\"distribution\"><tr><th class=\"l\">per session</th><th>sessions</th><th>min</th>"
             "<th>median</th><th>p95</th><th>max</th></tr>\n";
    for (const KovHostSpread& s : fold.spreads) {
        // KovHostSpreadCell gets the spread together with the value, so the formatting can differ
        // from row to row.
        auto cell = [&](double v) { return "<td>" + KovHostSpreadCell(s, v) + "</td>"; };
        *html += "<tr><td class=\"l\">" + Escape(s.name) + "</td><td>" + std::to_string(s.count) + "</td>" +
                 cell(s.min) + cell(s.median) + cell(s.p95) + cell(s.max) + "</tr>\n";
    }
    *html += "</table>\n";
}

}  // namespace

// Assembles the page in reading order and returns it; writing it to a file is left to the caller.
std::string KovHostHtmlReport(const KovHostRunInfo& info, const std::vector<KovHostSessionResult>& sessions)
{
    // Folded once and shared by every part, so the verdict, tables and sections agree. The indexes
    // in fold.shown are used on both sessions and fold.keys, which must therefore stay in the same
    // order.
    const KovHostFold fold = KovHostFoldSessions(sessions);
    std::string html;
    // An estimate that saves reallocations: 10 shown sessions reserve 244096 bytes. A larger page
    // still grows as needed.
    html.reserve(4096 + fold.shown.size() * 24000);
    html += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<title>kov-audio-host report</title><style>";
    html += kStyle;
    html += "</style></head><body>\n";
    Verdict(&html, info, fold);
    // Only a folded run hides sessions, so only then does the page need the spread over all of
    // them and the note on where to find the rest.
    if (fold.folded) {
        SpreadTable(&html, fold, info.interrupted);
        html += "<h2>The " + std::to_string(fold.shown.size()) + " worst of " + std::to_string(sessions.size()) +
                " sessions</h2><p class=\"note\" id=\"folded\">Runs of more than " + std::to_string(kKovHostFoldAbove) +
                " sessions show the worst " + std::to_string(kKovHostFoldWorst) + " here; every session is in " +
                Escape(info.reportPath) + ".</p>\n";
    }
    html += "<table id=\"sessions\"><tr><th>session</th><th class=\"l\">result</th><th>play packets</th>"
            "<th>latency p50 / p99 / max ms</th><th>gaps</th><th>missing samples</th><th>SNR play</th>"
            "<th>mic packets</th><th>SNR mic</th><th class=\"l\">problems and notes</th></tr>\n";
    for (const size_t i : fold.shown) {
        SessionRow(&html, sessions[i], fold.keys[i], info.interrupted);
    }
    html += "</table>\n<p class=\"meta\">A direction is ok when what arrived equals the simulator's reference "
            "(the plug-in's codec and converter fed the same chunks; for the microphone the client's own decode) "
            "bit for bit, with no gap and nothing missing. The SNR against the original shows what the codec "
            "does to the sound; it is never the bar.</p>\n";
    // A second pass over the same indexes, because the table has to be closed before the first
    // section begins; the sections follow the order of the rows.
    for (const size_t i : fold.shown) {
        SessionSection(&html, sessions[i], info.interrupted);
    }
    html += "</body></html>\n";
    return html;
}
