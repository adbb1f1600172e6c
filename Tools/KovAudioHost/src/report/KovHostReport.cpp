/*
 * Judges finished sessions and reports them as console text and as one JSON document. KovHostJudge
 * turns a session's counters and stream checks into problems, notes and the ok flag, so it has to
 * run before either report, which only read the results. The console report may fold a large run
 * to its worst sessions plus spreads, while the JSON keeps each session in full. Both take their
 * totals from the same helpers for latency, message sums and choice of playback stream, so a
 * change to one of these shows in both.
 */
#include "KovHostReport.h"

#include <algorithm>
#include <cinttypes>
#include <map>
#include <utility>

#include "KovHostAnalysis.h"
#include "KovHostJsonWriter.h"
#include "KovHostReportFold.h"
#include "KovModuleMsg.h"

namespace {

// Negative types stand for no single message and get a word, since the cast to unsigned would
// print -1 as 0xffffffff. Type 26 gives "0x1a".
std::string TypeHex(int32_t type)
{
    if (type < 0) {
        return "other";
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(type));
    return buf;
}

// An SNR has three outcomes: "-" when the stream is absent or could not be measured, "inf" when it
// equals the original exactly, otherwise the figure in dB. The order of the tests matters, because
// snrDb is a usable number only in the last case.
std::string SnrText(const KovHostStreamReport& s)
{
    if (!s.present || !s.snr.valid) {
        return "-";
    }
    if (s.snr.exact) {
        return "inf";
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f dB", s.snr.snrDb);
    return buf;
}

// Converts a frame index to a time: frame 24000 at 48000 Hz gives "0.50 s". An unknown rate of 0
// gives "0.00 s" instead of a division by zero.
std::string Seconds(int64_t frame, int rate)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f s", rate > 0 ? static_cast<double>(frame) / rate : 0.0);
    return buf;
}

// Why a stream does not equal its reference; empty when it does.
std::string ReferenceProblem(const KovHostStreamReport& s)
{
    // A skipped check counts as no problem and must be tested before built, or a session that was
    // deliberately not compared could be reported as a simulator fault. KovHostJudge adds a note
    // for skipped playback checks.
    const KovHostReferenceCheck& c = s.reference;
    if (c.skipped) {
        return std::string();
    }
    // Without a reference the counters below have nothing to be measured against, so this is the
    // only reason given.
    if (!c.built) {
        return "simulator fault: no reference could be made";
    }
    // The reasons are independent and are all collected, so a stream that both differs and ends
    // early shows both. Those that blame the simulator say so in their text, to keep them apart
    // from faults of the plug-in.
    std::vector<std::string> parts;
    if (c.packetsDiffering > 0) {
        parts.push_back(std::to_string(c.packetsDiffering) + " of " + std::to_string(c.packets) +
                        " packets differ from the reference packets (the first is packet " +
                        std::to_string(c.firstDifferingPacket) + ")");
    }
    if (c.undecodable > 0) {
        parts.push_back(std::to_string(c.undecodable) + " packets did not decode");
    }
    if (c.referenceErrors > 0) {
        parts.push_back("simulator fault: " + std::to_string(c.referenceErrors) + " packets without a reference");
    }
    if (c.differingFrames > 0) {
        parts.push_back(std::to_string(c.differingFrames) + " of " + std::to_string(c.comparedFrames) +
                        " frames differ from the reference decode, from " +
                        Seconds(c.firstDifferingFrame, s.sampleRate) + " on, by up to " +
                        std::to_string(c.maxAbsDifference));
    }
    if (c.unmatchedFrames > 0) {
        parts.push_back(std::to_string(c.unmatchedFrames) + " frames of the reference never arrived");
    }
    if (c.extraFrames > 0) {
        parts.push_back(std::to_string(c.extraFrames) + " frames arrived beyond the reference");
    }
    // Frames that were not compared also count as a problem: the stream cannot be called equal to
    // its reference when part of it was never looked at.
    if (c.overflowFrames > 0) {
        parts.push_back(std::to_string(c.overflowFrames) + " frames not compared: the receiving side fell behind");
    }
    std::string text;
    // Joins the reasons with "; " and puts no separator before the first. With no reasons the text
    // stays empty, which the callers read as a match.
    for (const std::string& p : parts) {
        text += (text.empty() ? "" : "; ") + p;
    }
    return text;
}

// The counters are written even when the check was skipped or no reference was built, so a reader
// has to look at "built" and "skipped" before trusting zeros.
void WriteReference(KovHostJsonWriter* w, const KovHostReferenceCheck& c)
{
    w->BeginObject();
    w->Key("built").Bool(c.built);
    w->Key("skipped").Bool(c.skipped);
    w->Key("matches").Bool(c.Matches());
    w->Key("packets").Int(static_cast<int64_t>(c.packets));
    w->Key("packets_differing").Int(static_cast<int64_t>(c.packetsDiffering));
    w->Key("first_differing_packet").Int(c.firstDifferingPacket);
    w->Key("undecodable_packets").Int(static_cast<int64_t>(c.undecodable));
    w->Key("reference_errors").Int(static_cast<int64_t>(c.referenceErrors));
    w->Key("compared_frames").Int(static_cast<int64_t>(c.comparedFrames));
    w->Key("differing_frames").Int(static_cast<int64_t>(c.differingFrames));
    w->Key("first_differing_frame").Int(c.firstDifferingFrame);
    w->Key("max_abs_difference").Int(c.maxAbsDifference);
    w->Key("unmatched_frames").Int(static_cast<int64_t>(c.unmatchedFrames));
    w->Key("extra_frames").Int(static_cast<int64_t>(c.extraFrames));
    w->Key("uncompared_frames").Int(static_cast<int64_t>(c.overflowFrames));
    w->EndObject();
}

// The playback streams that carried audio, with their names.
std::vector<std::pair<const char*, const KovHostStreamReport*>> PlayStreams(const KovHostSessionResult& r)
{
    // The pairs point into the session result, so they are valid only as long as it lives and is
    // not moved. The order of the table is the order in which KovHostJudge lists playback
    // problems.
    std::vector<std::pair<const char*, const KovHostStreamReport*>> out;
    const std::pair<const char*, const KovHostStreamReport*> all[] = {
        {"client", &r.heard},
        {"client 16 kHz", &r.heardRs16k},
        {"metrics", &r.metricsHeard},
        {"metrics play format", &r.metricsHeardPlay},
    };
    for (const auto& s : all) {
        if (s.second->present) {
            out.push_back(s);
        }
    }
    return out;
}

// The stream shown as "the" playback SNR: the client's when it heard any.
const KovHostStreamReport& MainPlayStream(const KovHostSessionResult& r)
{
    // The fallback may itself be absent when nothing was heard at all; SnrText then shows "-".
    // Both the console row and the JSON minimum choose through here, so they speak of the same
    // stream.
    return r.heard.present ? r.heard : r.metricsHeard;
}

void WriteStream(KovHostJsonWriter* w, const KovHostStreamReport& s)
{
    w->BeginObject();
    w->Key("present").Bool(s.present);
    w->Key("sample_rate").Int(s.sampleRate);
    w->Key("channels").Int(s.channels);
    w->Key("frames").Int(static_cast<int64_t>(s.frames));
    w->Key("seconds").Double(s.seconds);
    w->Key("analysed_seconds").Double(s.analysedSeconds);
    w->Key("rms_dbfs").Double(s.rmsDbfs, 1);
    w->Key("sound").Bool(s.sound);
    // JSON has no number for infinity, so the value's type varies: the string "inf" for an exact
    // copy, a number for a measured SNR, null when there is none. Consumers have to handle all
    // three.
    if (s.present && s.snr.valid && s.snr.exact) {
        w->Key("snr_db").String("inf");
    } else if (s.present && s.snr.valid) {
        w->Key("snr_db").Double(s.snr.snrDb, 2);
    } else {
        w->Key("snr_db").Null();
    }
    // This comes from the SNR comparison with the original sound. Whether the stream equals the
    // reference is the separate "matches" inside "reference"; a lossy codec can fail the first and
    // still pass the second.
    w->Key("bit_exact").Bool(s.present && s.snr.valid && s.snr.exact);
    w->Key("lag_frames").Int(s.snr.lagFrames);
    w->Key("reference");
    WriteReference(w, s.reference);
    w->Key("wav").String(s.wav);
    w->Key("wav_error").String(s.wavError);
    w->EndObject();
}

// A summary in milliseconds. With samples at 0 the other figures carry no information, so they are
// always to be read together with the count.
struct Latency {
    double p50 = 0, p95 = 0, p99 = 0, max = 0;
    size_t samples = 0;
};

// Takes a copy on purpose: the percentile helper gets a pointer to the values and may reorder
// them, while the sessions' own lists must stay in packet order, because their front element is
// read as the first packet's latency.
Latency LatencyOf(std::vector<double> values)
{
    Latency l;
    l.samples = values.size();
    l.p50 = KovHostPercentile(&values, 50);
    l.p95 = KovHostPercentile(&values, 95);
    l.p99 = KovHostPercentile(&values, 99);
    // The last element is the maximum only because the values are in ascending order after the
    // percentile calls, so this line has to stay behind them.
    l.max = values.empty() ? 0.0 : values.back();
    return l;
}

void WriteLatency(KovHostJsonWriter* w, const Latency& l)
{
    w->BeginObject();
    w->Key("samples").Int(static_cast<int64_t>(l.samples));
    w->Key("p50").Double(l.p50);
    w->Key("p95").Double(l.p95);
    w->Key("p99").Double(l.p99);
    w->Key("max").Double(l.max);
    w->EndObject();
}

// Each session's first playback packet after its connect, for the sessions that had one.
std::vector<double> FirstPacketLatencies(const std::vector<KovHostSessionResult>& sessions)
{
    // Sessions without a packet add nothing, not a 0 that would flatter the percentiles. The
    // sample count of the summary is therefore the number of sessions that had a packet, which can
    // be less than the sessions run.
    std::vector<double> first;
    for (const auto& r : sessions) {
        if (!r.clock.latencyMs.empty()) {
            first.push_back(r.clock.latencyMs.front());
        }
    }
    return first;
}

void WriteMessages(KovHostJsonWriter* w, const std::vector<KovHostMsgCount>& messages)
{
    w->BeginArray();
    for (const KovHostMsgCount& m : messages) {
        w->BeginObject();
        w->Key("dir").String(m.incoming ? "in" : "out");
        w->Key("type").String(TypeHex(m.type));
        w->Key("name").String(KovHostMsgTypeName(m.type));
        w->Key("packets").Int(static_cast<int64_t>(m.packets));
        w->Key("bytes").Int(static_cast<int64_t>(m.bytes));
        w->Key("kbps").Double(m.kbps, 1);
        w->EndObject();
    }
    w->EndArray();
}

// Messages of all sessions summed per direction and type.
std::vector<KovHostMsgCount> SumMessages(const std::vector<KovHostSessionResult>& sessions)
{
    // The map's key sorts the result: outgoing messages come first, as false sorts before true,
    // and within a direction the types ascend. This keeps the order of the report stable from run
    // to run.
    std::map<std::pair<bool, int32_t>, KovHostMsgCount> sum;
    for (const auto& s : sessions) {
        for (const auto& m : s.messages) {
            // The first access creates a zeroed entry, so the sums can start at once; direction
            // and type are simply set again on each later hit.
            KovHostMsgCount& t = sum[{m.incoming, m.type}];
            t.incoming = m.incoming;
            t.type = m.type;
            t.packets += m.packets;
            t.bytes += m.bytes;
            // Rates are added like the counts, so the result is the combined rate of the sessions:
            // two sessions at 64 kbit/s show 128.
            t.kbps += m.kbps;
        }
    }
    std::vector<KovHostMsgCount> out;
    for (const auto& e : sum) {
        out.push_back(e.second);
    }
    return out;
}

// The sum of the plug-in's telemetry lines of one session.
void WriteTelemetry(KovHostJsonWriter* w, const KovHostTelemetrySummary& t)
{
    w->BeginObject();
    w->Key("lines").Int(static_cast<int64_t>(t.lines));
    w->Key("sent").Int(static_cast<int64_t>(t.sent));
    w->Key("refused").Int(static_cast<int64_t>(t.refused));
    w->Key("idle_discard_bytes").Int(static_cast<int64_t>(t.idleDiscardBytes));
    w->Key("starve_discard_bytes").Int(static_cast<int64_t>(t.starveDiscardBytes));
    w->Key("worst_gap_ms").Double(t.worstGapMs);
    w->Key("encodes").Int(static_cast<int64_t>(t.encodes));
    w->Key("encode_p50_us").Int(static_cast<int64_t>(t.encodeP50Us));
    w->Key("encode_p99_us").Int(static_cast<int64_t>(t.encodeP99Us));
    w->Key("encode_max_us").Int(static_cast<int64_t>(t.encodeMaxUs));
    w->Key("complexity_min").Int(t.complexityMin);
    w->Key("complexity_max").Int(t.complexityMax);
    w->Key("complexity_last").Int(t.complexityLast);
    w->Key("mic_decoded").Int(static_cast<int64_t>(t.micDecoded));
    w->Key("mic_drop_policy").Int(static_cast<int64_t>(t.micDropPolicy));
    w->Key("mic_drop_length").Int(static_cast<int64_t>(t.micDropLength));
    w->Key("mic_drop_decode").Int(static_cast<int64_t>(t.micDropDecode));
    w->Key("mic_drop_frames").Int(static_cast<int64_t>(t.micDropFrames));
    w->Key("mic_drop_convert").Int(static_cast<int64_t>(t.micDropConvert));
    w->Key("record_starts").Int(static_cast<int64_t>(t.recordStarts));
    w->Key("record_stops").Int(static_cast<int64_t>(t.recordStops));
    w->EndObject();
}

// Writes one element of the "sessions" array. Keys that are followed by a Write call on a line of
// their own get their value from that call, so each such pair has to stay together and in this
// order.
void WriteSession(KovHostJsonWriter* w, const KovHostSessionResult& r)
{
    w->BeginObject();
    w->Key("session").Int(r.sessionId);
    w->Key("ok").Bool(r.ok);
    // Problems and notes are what KovHostJudge left; before it has run, these lists and "ok" say
    // nothing about the session.
    w->Key("problems").BeginArray();
    for (const auto& p : r.problems) {
        w->String(p);
    }
    w->EndArray();
    w->Key("notes").BeginArray();
    for (const auto& n : r.notes) {
        w->String(n);
    }
    w->EndArray();
    w->Key("load_rc").Int(r.loadRc);
    w->Key("connect_rc").Int(r.connectRc);
    w->Key("unload_rc").Int(r.unloadRc);
    w->Key("messages");
    WriteMessages(w, r.messages);
    w->Key("bad_headers").Int(static_cast<int64_t>(r.badHeaders));
    w->Key("unroutable").Int(static_cast<int64_t>(r.unroutable));
    w->Key("transport_drops").Int(static_cast<int64_t>(r.transportDrops));
    w->Key("controls").BeginArray();
    for (const int32_t t : r.client.controls) {
        w->String(TypeHex(t));
    }
    w->EndArray();

    w->Key("playback").BeginObject();
    w->Key("played_seconds").Double(r.playedSeconds);
    w->Key("chunk_frames").Int(r.chunkFrames);
    w->Key("chunks_written").Int(static_cast<int64_t>(r.clock.chunksWritten));
    w->Key("packets").Int(static_cast<int64_t>(r.clock.packets));
    w->Key("client_packets").Int(static_cast<int64_t>(r.clientCounts.packets));
    w->Key("metrics_packets").Int(static_cast<int64_t>(r.metricsCounts.packets));
    w->Key("metrics_queries").Int(static_cast<int64_t>(r.metricsQueries));
    w->Key("metrics_route_opened").Int(static_cast<int64_t>(r.metricsOpened));
    // Header and decode errors are summed over the client and the metrics route, unlike the packet
    // counts above, which are given for each.
    w->Key("header_errors").Int(static_cast<int64_t>(r.clientCounts.headerErrors + r.metricsCounts.headerErrors));
    w->Key("decode_errors").Int(static_cast<int64_t>(r.clientCounts.decodeErrors + r.metricsCounts.decodeErrors));
    w->Key("unmatched_packets").Int(static_cast<int64_t>(r.clock.unmatched));
    w->Key("speaker_short_writes").Int(static_cast<int64_t>(r.speakerShortWrites));
    w->Key("missing_samples").Int(static_cast<int64_t>(r.missingPlayFrames));
    w->Key("gaps").Int(static_cast<int64_t>(r.clock.gaps));
    w->Key("max_interval_ms").Double(r.clock.maxIntervalMs);
    w->Key("bitrate_kbps").Double(r.playKbps, 1);
    w->Key("latency_ms");
    WriteLatency(w, LatencyOf(r.clock.latencyMs));
    // -1 marks a session that never got a playback packet, since 0 could be taken for a very quick
    // one.
    w->Key("first_packet_latency_ms").Double(r.clock.latencyMs.empty() ? -1.0 : r.clock.latencyMs.front());
    w->Key("heard");
    WriteStream(w, r.heard);
    w->Key("heard_16k");
    WriteStream(w, r.heardRs16k);
    w->Key("metrics_heard");
    WriteStream(w, r.metricsHeard);
    w->Key("metrics_heard_play_format");
    WriteStream(w, r.metricsHeardPlay);
    w->Key("heard_opus").String(r.heardOpus);
    w->Key("heard_opus_error").String(r.heardOpusError);
    w->EndObject();

    w->Key("record").BeginObject();
    w->Key("mic_opened").Bool(r.micOpened);
    w->Key("mic_opened_at_s").Double(r.micOpenedAtS);
    w->Key("first_mic_packet_at_s").Double(r.firstMicPacketAtS);
    w->Key("record_starts").Int(static_cast<int64_t>(r.client.recordStarts));
    w->Key("record_stops").Int(static_cast<int64_t>(r.client.recordStops));
    w->Key("codec").Int(r.client.recordFormat.codec);
    w->Key("packets_sent").Int(static_cast<int64_t>(r.client.micPackets));
    w->Key("bytes_sent").Int(static_cast<int64_t>(r.client.micBytes));
    w->Key("frames_sent").Int(static_cast<int64_t>(r.client.micFrames));
    w->Key("send_errors").Int(static_cast<int64_t>(r.client.micErrors));
    w->Key("frames_recorded").Int(static_cast<int64_t>(r.recordedFrames));
    w->Key("missing_samples").Int(static_cast<int64_t>(r.missingRecordFrames));
    w->Key("bitrate_kbps").Double(r.micKbps, 1);
    w->Key("recorded");
    WriteStream(w, r.recorded);
    w->EndObject();
    w->Key("client_error").String(r.client.error);
    w->Key("telemetry");
    WriteTelemetry(w, r.telemetry);
    w->EndObject();
}

}  // namespace

// Returns string literals, so the caller neither frees nor copies them. Types not listed,
// including the negative ones that TypeHex calls "other", get "other" as well.
const char* KovHostMsgTypeName(int32_t type)
{
    switch (type) {
    case kKovMsgClientConnect:
        return "connect";
    case kKovMsgClientDisconnect:
        return "disconnect";
    case kKovMsgClientLogout:
        return "logout";
    case kKovMsgPlayStop:
        return "play stop";
    case kKovMsgPlayStart:
        return "play start";
    case kKovMsgPlayData:
        return "playback audio";
    case kKovMsgRecordStop:
        return "record stop";
    case kKovMsgRecordStart:
        return "record start";
    case kKovMsgAudioData:
        return "microphone audio";
    case kKovMsgAudioSyncCfg:
        return "configuration";
    case kKovMsgRtsaQuery:
        return "metrics route query";
    case kKovMsgRtsaPlayData:
        return "metrics playback audio";
    default:
        return "other";
    }
}

// Fills problems, notes and ok from the rest of the result. Problems fail the session, notes only
// explain. It also changes missingPlayFrames when playback is switched off, so totals that add up
// missing samples have to be taken after it.
void KovHostJudge(KovHostSessionResult* r, const KovHostJudgeRules& rules)
{
    auto& p = r->problems;
    auto& notes = r->notes;
    // Starting from empty lists lets a session be judged again without doubling its entries.
    p.clear();
    notes.clear();
    // The three codes are reported together, so "0/5/0" shows at a glance that only the connect
    // failed.
    if (r->loadRc != 0 || r->connectRc != 0 || r->unloadRc != 0) {
        p.push_back("load/connect/unload returned " + std::to_string(r->loadRc) + "/" + std::to_string(r->connectRc) +
                    "/" + std::to_string(r->unloadRc));
    }
    const auto streams = PlayStreams(*r);
    if (rules.playbackOn) {
        // One audible stream is enough here, as a run may carry its sound on the client's or the
        // metrics route alone. Streams that are present but wrong are caught by the reference
        // check below.
        bool playSound = false;
        for (const auto& s : streams) {
            playSound = playSound || s.second->sound;
        }
        if (!playSound) {
            p.push_back("no playback sound");
        }
        if (r->clock.gaps > 0) {
            p.push_back(std::to_string(r->clock.gaps) + " playback gaps");
        }
        if (r->missingPlayFrames > 0) {
            p.push_back(std::to_string(r->missingPlayFrames) + " playback samples missing");
        }
        // Collected over the streams so that the note appears once, not once for each stream that
        // was skipped.
        bool skipped = false;
        for (const auto& s : streams) {
            skipped = skipped || s.second->reference.skipped;
            const std::string why = ReferenceProblem(*s.second);
            if (!why.empty()) {
                p.push_back(std::string("playback (") + s.first + ") is not what the plug-in should send: " + why);
            }
        }
        if (skipped) {
            notes.push_back(
                "playback judged on its sound, gaps and completeness only: this run takes only some sessions "
                "against the reference (--check-every)");
        }
    } else {
        // Nothing was to be carried, so nothing written is missing.
        r->missingPlayFrames = 0;
        // With playback switched off the expectation is reversed: silence is right, and a single
        // packet fails the session.
        if (r->clock.packets > 0) {
            p.push_back(std::to_string(r->clock.packets) +
                        " playback packets although the policy switches playback off");
        } else {
            notes.push_back("playback switched off by the policy: silent, as expected");
        }
    }
    if (rules.recordOn) {
        if (!r->recorded.sound) {
            // A run that ended before the microphone was due to start cannot have recorded
            // anything, so silence is only noted. The limit in the note is plain text and has to
            // follow if the constant changes.
            if (r->playedSeconds < kKovHostMicStartSeconds) {
                notes.push_back("too short for the microphone to start (recording needs a run of at least 1.5 s)");
            } else {
                p.push_back("no recorded sound");
            }
        }
        // Checked apart from the sound test, so samples lost from an audible recording still fail
        // the session.
        if (r->missingRecordFrames > 0) {
            p.push_back(std::to_string(r->missingRecordFrames) + " recorded samples missing");
        }
        // ReferenceProblem calls an unbuilt reference a simulator fault, so a recording that is
        // not present is kept away from it, just as PlayStreams filters the playback side.
        if (r->recorded.present && !ReferenceProblem(r->recorded).empty()) {
            p.push_back("recording is not what the client sent: " + ReferenceProblem(r->recorded));
        }
    } else if (r->client.recordStarts > 0 || r->recorded.sound) {
        // A start request is enough to fail, even when nothing audible was recorded, because the
        // policy should have prevented the request itself.
        p.push_back("recording started although the policy switches recording off");
    } else {
        notes.push_back("recording switched off by the policy: silent, as expected");
    }
    if (r->badHeaders > 0 || r->unroutable > 0) {
        p.push_back("malformed or unroutable messages");
    }
    // A loss in the simulator's own queue can also cause gaps or missing samples above, so it is
    // named as its own fault to point the reader to the right side.
    if (r->transportDrops > 0) {
        p.push_back("simulator fault: its transport queue was full and dropped " + std::to_string(r->transportDrops) +
                    " message(s)");
    }
    if (!r->client.error.empty()) {
        p.push_back("client: " + r->client.error);
    }
    // Here the streams are listed directly and not through PlayStreams, so a write error also
    // counts on a stream that is not marked present. A missing output file fails the session
    // although its audio may be right.
    for (const KovHostStreamReport* s :
         {&r->heard, &r->heardRs16k, &r->metricsHeard, &r->metricsHeardPlay, &r->recorded}) {
        if (!s->wavError.empty()) {
            p.push_back("WAV not written: " + s->wavError);
        }
    }
    if (!r->heardOpusError.empty()) {
        p.push_back("Ogg Opus file not written: " + r->heardOpusError);
    }
    // Has to stay last, since ok is nothing but the absence of problems.
    r->ok = p.empty();
}

namespace {

// The widths match the heading that KovHostPrintReport prints, so the two have to be changed
// together. The latencies are formatted into one string first, which lets all four share a single
// right-aligned column of 27 characters.
void PrintRow(FILE* out, const KovHostSessionResult& r, const KovHostSessionKeys& k)
{
    char lat[64];
    std::snprintf(lat, sizeof lat, "%.1f / %.1f / %.1f / %.1f", k.latencyP50, k.latencyP95, k.latencyP99, k.latencyMax);
    std::fprintf(out, "%7d %9" PRIu64 " %7.1f %27s %5" PRIu64 " %8" PRIu64 " %9s %8" PRIu64 " %7.1f %9s %6s\n",
                 r.sessionId, r.clock.packets, r.playKbps, lat, r.clock.gaps, k.missing,
                 SnrText(MainPlayStream(r)).c_str(), r.client.micPackets, r.micKbps, SnrText(r.recorded).c_str(),
                 r.ok ? "ok" : "FAIL");
}

// The spread of the key numbers over every session of a folded run.
void PrintSpreads(FILE* out, const KovHostFold& f)
{
    std::fprintf(out, "\nover all %zu sessions: %zu ok, %zu not ok\n", f.keys.size(), f.ok, f.notOk);
    std::fprintf(out, "  %-18s %9s %9s %9s %9s %9s\n", "", "sessions", "min", "median", "p95", "max");
    // Each spread formats its own values through KovHostSpreadCell, as the rows hold different
    // quantities. The temporary strings live until the fprintf call ends, so their c_str()
    // pointers are valid there.
    for (const KovHostSpread& s : f.spreads) {
        auto cell = [&](double v) { return KovHostSpreadCell(s, v); };
        std::fprintf(out, "  %-18s %9zu %9s %9s %9s %9s\n", s.name.c_str(), s.count, cell(s.min).c_str(),
                     cell(s.median).c_str(), cell(s.p95).c_str(), cell(s.max).c_str());
    }
}

// One line: what the plug-in's own telemetry said over all sessions.
void PrintTelemetry(FILE* out, const KovHostRunInfo& info, const std::vector<KovHostSessionResult>& sessions)
{
    KovHostTelemetrySummary all;
    uint64_t lines = 0;
    // Sessions without a line are left out, so that their default values do not enter the merged
    // figures, above all the range of the complexity.
    for (const auto& r : sessions) {
        if (r.telemetry.lines > 0) {
            all.Add(r.telemetry);
            lines += r.telemetry.lines;
        }
    }
    // Without any line the merged summary holds only defaults, so the text says that nothing was
    // reported and does not print zeros that look measured.
    if (lines == 0) {
        std::fprintf(out, "       plug-in telemetry: no line (one a session every %d ms while connected, level 3)\n",
                     info.telemetryIntervalMs);
        return;
    }
    std::fprintf(out,
                 "       plug-in telemetry: %" PRIu64 " lines; sent %" PRIu64 ", refused %" PRIu64
                 "; encode p99 up to %" PRIu64 " us; complexity %d..%d, %" PRIu64 " change(s)\n",
                 lines, all.sent, all.refused, all.encodeP99Us, all.complexityMin, all.complexityMax,
                 info.complexityChanges);
}

}  // namespace

void KovHostPrintReport(FILE* out, const KovHostRunInfo& info, const std::vector<KovHostSessionResult>& sessions)
{
    // The bracketed text is built in a temporary string that lives until the end of this
    // statement; moving its c_str() into a variable of its own would leave a dangling pointer.
    std::fprintf(out, "\nkov-audio-host: %d session(s), %.1f s, %s mode, metrics route %s%s\n", info.sessions,
                 info.seconds, info.mode.c_str(), info.metricsRoute.c_str(),
                 info.interrupted ? (" (interrupted by " + info.interruptedBy + ")").c_str() : "");
    std::fprintf(out, "  plug-in %s\n  speaker: %s; microphone: %s; policy: %s\n", info.pluginPath.c_str(),
                 info.playSource.c_str(), info.micSource.c_str(), info.policy.c_str());
    for (const std::string& w : info.inputWarnings) {
        std::fprintf(out, "  warning: %s\n", w.c_str());
    }
    // The fold decides which sessions get a row. Its shown list holds indexes that apply to
    // sessions and fold.keys alike, so both have to keep the same order.
    const KovHostFold fold = KovHostFoldSessions(sessions);
    if (fold.folded) {
        std::fprintf(out, "\nthe %zu worst of %zu sessions (every session is in the JSON report):", fold.shown.size(),
                     sessions.size());
    }
    std::fprintf(out, "\n%-7s %9s %7s %27s %5s %8s %9s %8s %7s %9s %6s\n", "session", "play pkts", "kbit/s",
                 "latency p50/p95/p99/max ms", "gaps", "missing", "SNR play", "mic pkts", "kbit/s", "SNR mic",
                 "result");
    for (const size_t i : fold.shown) {
        PrintRow(out, sessions[i], fold.keys[i]);
    }
    std::fprintf(out, "  (ok: each direction equals the simulator's reference bit for bit, without gaps or losses;\n"
                      "   SNR: the codec against the original, information only)\n");
    // Problems and notes follow the same selection as the rows; in a folded run those of the other
    // sessions are found in the JSON only.
    for (const size_t i : fold.shown) {
        const KovHostSessionResult& r = sessions[i];
        for (const auto& problem : r.problems) {
            std::fprintf(out, "  session %d: %s\n", r.sessionId, problem.c_str());
        }
        for (const auto& note : r.notes) {
            std::fprintf(out, "  session %d: note: %s\n", r.sessionId, note.c_str());
        }
    }
    if (fold.folded) {
        PrintSpreads(out, fold);
    }
    // Percentiles cannot be averaged across sessions, so the packets of all of them are pooled and
    // summarised afresh. A session with more packets weighs more.
    std::vector<double> all;
    for (const auto& r : sessions) {
        all.insert(all.end(), r.clock.latencyMs.begin(), r.clock.latencyMs.end());
    }
    std::fprintf(out, "\nmessages, all sessions:\n");
    for (const auto& m : SumMessages(sessions)) {
        std::fprintf(out, "  %-3s %-7s %-23s %9" PRIu64 " msgs %12" PRIu64 " bytes\n", m.incoming ? "in" : "out",
                     TypeHex(m.type).c_str(), KovHostMsgTypeName(m.type), m.packets, m.bytes);
    }
    const Latency l = LatencyOf(all);
    std::fprintf(out, "\ntotal: playback latency p50 %.1f / p95 %.1f / p99 %.1f / max %.1f ms over %zu packets\n",
                 l.p50, l.p95, l.p99, l.max, l.samples);
    // Here each session counts once, so this shows the spread of the start-up delay, which would
    // vanish among the many packets of the pooled figure.
    const Latency first = LatencyOf(FirstPacketLatencies(sessions));
    std::fprintf(out, "       first packet after the connect: p50 %.1f / p95 %.1f / max %.1f ms over %zu sessions\n",
                 first.p50, first.p95, first.max, first.samples);
    // The share refers to one core, so a process with several busy threads can exceed 100: 15 s of
    // CPU in 10 s gives 150 %. A wall time of 0 gives 0.
    const double pct = info.wallSeconds > 0 ? 100.0 * info.cpuSeconds / info.wallSeconds : 0.0;
    std::fprintf(out, "       CPU %.2f s in %.1f s (%.0f%% of one core)\n", info.cpuSeconds, info.wallSeconds, pct);
    PrintTelemetry(out, info, sessions);
    KovHostPrintLoad(out, info.load);
    if (info.interrupted) {
        std::fprintf(out, "       INTERRUPTED by %s: the sessions ended early; the numbers cover what ran\n",
                     info.interruptedBy.c_str());
    }
    // Counts over all sessions, not only the rows shown above.
    std::fprintf(out, "       %zu of %zu sessions ok%s\n", fold.ok, sessions.size(),
                 info.interrupted ? " until the interruption" : "");
}

// Builds the whole document in memory and returns it as text; writing it to a file is left to the
// caller. Nothing is folded here.
std::string KovHostReportJson(const KovHostRunInfo& info, const std::vector<KovHostSessionResult>& sessions)
{
    KovHostJsonWriter w;
    w.BeginObject();
    w.Key("tool").String("kov-audio-host");
    w.Key("version").String(info.version);
    w.Key("started_at").String(info.startedAt);
    w.Key("command_line").String(info.commandLine);
    w.Key("plugin").String(info.pluginPath);
    w.Key("plugin_requested").String(info.pluginRequested);
    w.Key("wave_namespace").String(info.waveNamespace);
    w.Key("mode").String(info.mode);
    w.Key("metrics_route").String(info.metricsRoute);
    w.Key("codec").Int(info.codec);
    w.Key("play_source").String(info.playSource);
    w.Key("mic_source").String(info.micSource);
    w.Key("policy").String(info.policy);
    // The policy values are followed by what the judge was told to expect from them, so a reader
    // can see why silence was accepted or sound refused.
    w.Key("policy_in_force").BeginObject();
    w.Key("AudioEnable").Int(info.policyInForce.audioEnable);
    w.Key("AudioPlayEnable").Int(info.policyInForce.playEnable);
    w.Key("AudioRecordEnable").Int(info.policyInForce.recordEnable);
    w.Key("playback_expected").Bool(info.rules.playbackOn);
    w.Key("recording_expected").Bool(info.rules.recordOn);
    w.Key("warnings").BeginArray();
    for (const auto& warning : info.policyInForce.warnings) {
        w.String(warning);
    }
    w.EndArray();
    w.EndObject();
    w.Key("seconds").Double(info.seconds);
    w.Key("interrupted").Bool(info.interrupted);
    w.Key("interrupted_by").String(info.interruptedBy);
    w.Key("wav_files").Bool(info.writeWav);
    w.Key("run_errors").BeginArray();
    for (const auto& e : info.runErrors) {
        w.String(e);
    }
    w.EndArray();
    w.Key("input_warnings").BeginArray();
    for (const auto& warning : info.inputWarnings) {
        w.String(warning);
    }
    w.EndArray();
    w.Key("sessions").BeginArray();
    for (const auto& r : sessions) {
        WriteSession(&w, r);
    }
    w.EndArray();

    std::vector<double> all;
    uint64_t gaps = 0, packets = 0, mic = 0, missing = 0;
    // 1e9 means that no session has lowered the minimum yet. Real SNR figures lie far inside the
    // range of plus or minus 1e9, so both ends can serve as marks.
    double minPlay = 1e9, minRec = 1e9;
    // Starting from false for an empty list keeps a run without sessions from passing as ok or
    // exact.
    bool allOk = !sessions.empty(), exactPlay = !sessions.empty(), exactRec = !sessions.empty();
    for (const auto& r : sessions) {
        all.insert(all.end(), r.clock.latencyMs.begin(), r.clock.latencyMs.end());
        gaps += r.clock.gaps;
        packets += r.clock.packets;
        mic += r.client.micPackets;
        missing += r.missingPlayFrames + r.missingRecordFrames;
        allOk = allOk && r.ok;
        const KovHostStreamReport& play = MainPlayStream(r);
        exactPlay = exactPlay && play.snr.valid && play.snr.exact;
        exactRec = exactRec && r.recorded.snr.valid && r.recorded.snr.exact;
        // An exact session enters as 1e9 and never hides a measured one: exact and 42.5 dB give
        // 42.5. A session without a valid figure enters as -1e9 and wins, so the minimum ends up
        // as null instead of describing only part of the run.
        minPlay = std::min(minPlay, play.snr.valid ? (play.snr.exact ? 1e9 : play.snr.snrDb) : -1e9);
        minRec = std::min(minRec, r.recorded.snr.valid ? (r.recorded.snr.exact ? 1e9 : r.recorded.snr.snrDb) : -1e9);
    }
    w.Key("total").BeginObject();
    w.Key("sessions").Int(static_cast<int64_t>(sessions.size()));
    // An interrupted run is not ok, whatever its sessions did until then.
    w.Key("ok").Bool(allOk && !info.interrupted);
    w.Key("messages");
    WriteMessages(&w, SumMessages(sessions));
    w.Key("playback_packets").Int(static_cast<int64_t>(packets));
    w.Key("mic_packets").Int(static_cast<int64_t>(mic));
    w.Key("gaps").Int(static_cast<int64_t>(gaps));
    w.Key("missing_samples").Int(static_cast<int64_t>(missing));
    w.Key("latency_ms");
    WriteLatency(&w, LatencyOf(all));
    w.Key("first_packet_latency_ms");
    WriteLatency(&w, LatencyOf(FirstPacketLatencies(sessions)));
    // Turns the marks back into JSON. "inf" needs all sessions exact; -1e9 from an unmeasured
    // session, or the untouched 1e9 of an empty run, becomes null. The limit of 1e8 avoids
    // comparing doubles for equality.
    auto writeMin = [&](const char* key, double v, bool exact) {
        w.Key(key);
        if (exact) {
            w.String("inf");
        } else if (v <= -1e8 || v >= 1e8) {
            w.Null();
        } else {
            w.Double(v, 2);
        }
    };
    writeMin("min_play_snr_db", minPlay, exactPlay);
    writeMin("min_record_snr_db", minRec, exactRec);
    w.Key("telemetry_interval_ms").Int(info.telemetryIntervalMs);
    w.Key("complexity_changes").Int(static_cast<int64_t>(info.complexityChanges));
    w.Key("lowest_complexity").Int(info.lowestComplexity);
    w.Key("cpu_seconds").Double(info.cpuSeconds);
    w.Key("wall_seconds").Double(info.wallSeconds);
    w.Key("cpu_percent_of_one_core").Double(info.wallSeconds > 0 ? 100.0 * info.cpuSeconds / info.wallSeconds : 0.0, 1);
    w.Key("load");
    KovHostLoadJson(&w, info.load);
    w.EndObject();
    w.EndObject();
    return w.Text() + "\n";
}
