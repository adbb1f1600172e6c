/*
 * Keeps the audio settings and sends them, and the start and stop commands, to the client as JSON
 * messages. A load fills the record through the selected back-end, which is handed the policy
 * reader defined here. A send copies the record, turns the copy into text, places it behind the
 * header in one reusable buffer and writes it to the context. One lock covers the record and
 * another the buffer, and the text is built before the buffer's lock is taken. Init has to come
 * before a send, since it allocates the buffer.
 */
#include "KovAudioServerCfg.h"

#include <cstring>
#include <new>

#include "KovAudioServerBackend.h"
#include "KovAudioServerInfo.h"
#include "KovAudioServerLog.h"
#include "KovAudioServerPlugin.h"
#include "KovAudioServerResult.h"
#include "KovAudioWire.h"
#include "KovJson.h"
#include "KovModuleFramework.h"
#include "KovXml.h"

namespace {

constexpr int kCmdVersion = static_cast<int>(0xFFFFA1A1u);  // -24159

// Reads one switch; a missing or unreadable key switches it on.
void ReadSwitch(KovXml& xml, const char* key, int32_t& field, const char* line)
{
    if (!xml.GetXmlContent(key, field)) {
        field = 1;
        KOV_LOG("KovAudioSvrCfg::InitLumCfg", kKovLogError, line, 1);
    }
}

// Ring mode's source: the host's policy sets the three switches; the formats
// keep their built-in values.
int ReadPolicy(AudioSvrCfgInfo* info)
{
    KovXml xml;
    // Nothing in info is written before this check, so a failed policy load leaves the switches as
    // the caller passed them in.
    if (!xml.LoadPolicyShareMemory(-1)) {
        KOV_LOG("KovAudioSvrCfg::InitLumCfg", kKovLogError, "load udo xml failed");
        return kKovErrNoObject;
    }
    ReadSwitch(xml, "AudioEnable", info->audioEn,
               "error : audio svr get AudioEnable xml failed. use def value. audioEn[%d]");
    ReadSwitch(xml, "AudioPlayEnable", info->playEn,
               "error : audio svr get AudioPlayEnable xml failed. use def value. playEn[%d]");
    ReadSwitch(xml, "AudioRecordEnable", info->recordEn,
               "error : audio svr get AudioRecordEnable xml failed. use def value. recordEn[%d]");
    return kKovOk;
}

}  // namespace

// The record starts from the built-in defaults, so GetInfo has values to return before Init;
// sendBuf stays null until then.
KovAudioSvrCfg::KovAudioSvrCfg() : sendBuf(nullptr), info(kAudioSvrCfgDefaults) {}

KovAudioSvrCfg::~KovAudioSvrCfg()
{
    delete[] sendBuf;
}

int KovAudioSvrCfg::Init()
{
    // nothrow yields null instead of an exception when memory runs out; both send methods test the
    // pointer before using it.
    sendBuf = new (std::nothrow) unsigned char[kKovMsgBufSize];
    InitLumCfg();
    PrintAudioCfg();
    return kKovOk;
}

int KovAudioSvrCfg::Reload()
{
    // Only the record is refreshed and the send buffer is kept. Copies handed out earlier by
    // GetInfo still hold the old values.
    InitLumCfg();
    PrintAudioCfg();
    return kKovOk;
}

int KovAudioSvrCfg::InitLumCfg()
{
    // Held for the whole back-end read, so GetInfo cannot return a half-filled record. The mutex
    // is not recursive: nothing reached from LoadCfg may call GetInfo, and PrintAudioCfg has to
    // run after this returns.
    std::lock_guard<std::mutex> lock(m_infoLock);
    return KovAudioSvrSelectBackend().LoadCfg(&info, ReadPolicy);
}

void KovAudioSvrCfg::PrintAudioCfg()
{
    // One copy serves both log lines, so the play and record values belong to the same load.
    const AudioSvrCfgInfo c = GetInfo();
    KOV_LOG("KovAudioSvrCfg::PrintAudioCfg", kKovLogError,
            "audio svr init ok, play info : audioEn[%d], playEn[%d], playCodec[%d], playSamples[%d], "
            "playSamTimes[%d], playFormat[%d] playChannels[%d].",
            c.audioEn, c.playEn, c.playCodec, c.playSamples, c.playSamTimes, static_cast<int>(c.playFormat),
            static_cast<int>(c.playChannels));
    KOV_LOG("KovAudioSvrCfg::PrintAudioCfg", kKovLogError,
            "record info : recordEn[%d], recordCodec[%d], recordSamples[%d], recordSamTimes[%d], "
            "recordFormat[%d], recordChannels[%d].",
            c.recordEn, c.recordCodec, c.recordSamples, c.recordSamTimes, static_cast<int>(c.recordFormat),
            static_cast<int>(c.recordChannels));
}

AudioSvrCfgInfo KovAudioSvrCfg::GetInfo() const
{
    std::lock_guard<std::mutex> lock(m_infoLock);
    return info;
}

std::string KovAudioSvrCfg::BuildCfgJson() const
{
    const AudioSvrCfgInfo c = GetInfo();
    KovJson::Value value;
    value["playChannels"] = c.playChannels;
    value["playCodec"] = c.playCodec;
    value["playFormat"] = c.playFormat;
    value["playSamples"] = c.playSamples;
    value["playSamTimes"] = c.playSamTimes;
    value["recordChannels"] = c.recordChannels;
    value["recordCodec"] = c.recordCodec;
    value["recordFormat"] = c.recordFormat;
    value["recordSamples"] = c.recordSamples;
    value["recordSamTimes"] = c.recordSamTimes;
    return KovJson::Writer().ToString(value);
}

std::string KovAudioSvrCfg::BuildCmdJson(int type) const
{
    const AudioSvrCfgInfo c = GetInfo();
    KovJson::Value value;
    value["version"] = kCmdVersion;
    // A start carries the format of its own direction. The stop types match neither branch, so
    // their text holds the version alone.
    if (type == kKovMsgPlayStart) {
        value["channels"] = c.playChannels;
        value["codec"] = c.playCodec;
        value["sampleFmt"] = c.playFormat;
        value["sampleRate"] = c.playSamples;
        // Derived from playSamTimes and playSamples together, whereas BuildCfgJson sends the two
        // as they are.
        value["sampleNum"] = KovAudioSvrSamplesPerPacket(c.playSamTimes, c.playSamples);
    } else if (type == kKovMsgRecordStart) {
        value["channels"] = c.recordChannels;
        value["codec"] = c.recordCodec;
        value["sampleFmt"] = c.recordFormat;
        value["sampleRate"] = c.recordSamples;
        value["sampleNum"] = KovAudioSvrSamplesPerPacket(c.recordSamTimes, c.recordSamples);
    }
    return KovJson::Writer().ToString(value);
}

int KovAudioSvrCfg::CheckType(int type)
{
    switch (type) {
    case kKovMsgPlayStop:
    case kKovMsgPlayStart:
    case kKovMsgRecordStop:
    case kKovMsgRecordStart:
        return kKovOk;
    default:
        KOV_LOG("KovAudioSvrCfg::CheckType", kKovLogError, "error : input Cmd args[%d] is invalid cmdType!", type);
        return kKovErrInvalidCmd;
    }
}

// Needs m_sendLock held and sendBuf allocated. Only the payload area is written; the header in
// front of it is the caller's to fill.
bool KovAudioSvrCfg::CopyText(const std::string& text)
{
    // Clearing the whole area first keeps the tail of a longer earlier message out of this one.
    std::memset(sendBuf + kKovMsgHeaderSize, 0, kKovMsgPayloadCap);
    // The terminating zero takes a byte too: a text of exactly kKovMsgPayloadCap bytes is refused,
    // one byte less fits.
    if (text.size() + 1 > kKovMsgPayloadCap) {
        return false;
    }
    std::memcpy(sendBuf + kKovMsgHeaderSize, text.c_str(), text.size() + 1);
    return true;
}

int KovAudioSvrCfg::SendCfg(KovContext* ctx)
{
    if (ctx == nullptr || sendBuf == nullptr) {
        KOV_LOG("KovAudioSvrCfg::SendCfg", kKovLogError, "input is null.");
        return kKovErrGeneral;
    }
    const std::string text = BuildCfgJson();
    // Held until KovWriteMsg returns, because SendCmd uses the same buffer and could otherwise
    // overwrite the message while it is being written.
    std::lock_guard<std::mutex> lock(m_sendLock);
    if (!CopyText(text)) {
        KOV_LOG("KovAudioSvrCfg::SendCfg", kKovLogError, "strcpy_s failed");
        return kKovErrGeneral;
    }
    // The length counts the text without its terminating zero.
    KovWireWriteMsgHeader(sendBuf, KovWireServerMsgHeader(kKovModuleAudioClient, kKovMsgAudioSyncCfg,
                                                          static_cast<uint32_t>(text.size())));
    const int rc = KovWriteMsg(ctx, reinterpret_cast<ModuleMsg*>(sendBuf), 0);
    if (rc < 0) {
        KOV_LOG("KovAudioSvrCfg::SendCfg", kKovLogError, "error : audio svr send cfg KovWriteMsg error! rc[%d]", rc);
        return kKovErrGeneral;
    }
    return kKovOk;
}

int KovAudioSvrCfg::SendCmd(KovContext* ctx, int type)
{
    // Checked first, so an unknown type gives kKovErrInvalidCmd even when ctx is null.
    if (CheckType(type) != kKovOk) {
        return kKovErrInvalidCmd;
    }
    if (ctx == nullptr || sendBuf == nullptr) {
        KOV_LOG("KovAudioSvrCfg::SendCmd", kKovLogError, "input is null.");
        return kKovErrGeneral;
    }
    auto* data = static_cast<AudioSvrPluginData*>(ctx->moduleData);
    const std::string text = BuildCmdJson(type);
    std::lock_guard<std::mutex> lock(m_sendLock);
    // The length stays 0 here and is filled in below, once the text has fitted and the session's
    // configuration is known to exist.
    KovWireWriteMsgHeader(sendBuf, KovWireServerMsgHeader(kKovModuleAudioClient, type, 0));
    if (!CopyText(text)) {
        KOV_LOG("KovAudioSvrCfg::SendCmd", kKovLogError, "strcpy_s failed");
        return kKovErrGeneral;
    }
    KovAudioSvrInfo* info = data != nullptr ? data->info : nullptr;
    // Without the session's info or its configuration the command is dropped, although its text is
    // already in the buffer.
    if (info == nullptr || info->GetCfg() == nullptr) {
        KOV_LOG("KovAudioSvrCfg::SendCmd", kKovLogError, "error : get cfg info is null!");
        return kKovErrGeneral;
    }
    reinterpret_cast<ModuleMsg*>(sendBuf)->length = static_cast<uint32_t>(text.size());
    KOV_LOG("KovAudioSvrCfg::SendCmd", kKovLogInfo, "audio svr send cmd to client. msg->type=0x%0x, lengh[%d]", type,
            static_cast<int>(text.size()));
    const int rc = KovWriteMsg(ctx, reinterpret_cast<ModuleMsg*>(sendBuf), 0);
    // Only a negative result counts as a failure; zero and positive values are both reported as
    // kKovOk.
    if (rc < 0) {
        KOV_LOG("KovAudioSvrCfg::SendCmd", kKovLogError, "error : audio svr send cmd KovWriteMsg error! rc[%d]", rc);
        return kKovErrGeneral;
    }
    return kKovOk;
}
