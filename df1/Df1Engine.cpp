/*
 * Runs both halves of a DF1 full-duplex link one byte at a time, keeping its state in the
 * EngineControlBlock between calls. RcvChar parses incoming frames and responses, XmtChar puts out
 * the next outgoing byte, and LinkTimerExpired fetches messages and limits the wait for an answer.
 * The halves meet in two places: a judged frame queues an ACK or NAK for the transmitter, and a
 * received ACK or NAK settles or resends xmtPacket. START_UP must succeed first, because the
 * channel slots are later called without a check.
 */
#include "df1/Df1Engine.h"

namespace kv::df1 {

namespace {

// Serves both as the delay between polls for a message to send and as the length of one
// acknowledgement tick.
constexpr std::uint16_t kPollTicks = 20;

// Receiver states.
enum : std::uint8_t { RxIdle, RxDle, RxHeader, RxHeaderDle, RxData, RxDataDle, RxCrc1, RxCrc2, RxBcc };
// Transmitter states.
enum : std::uint8_t { TxComplete, TxIdle, TxDle, TxOpening, TxDst, TxSrc, TxBody, TxEtx, TxCheck1, TxCheck2 };

// Indexed by baudIndex; entry 0 only fills the place of an index that startUp refuses. The value
// is the first link-timer delay after a frame or ENQ has gone out, before acknowledgement ticks
// are counted.
constexpr std::uint16_t kCharTime[10] = {0, 9, 5, 2, 1, 92, 35, 3, 17, 2};

std::intptr_t call(EngineControlBlock& ecb, ChannelSlot slot, std::intptr_t arg = 0)
{
    return ecb.table->slots[slot](ecb.table->context, arg);
}

void put(EngineControlBlock& ecb, std::uint8_t byte) { call(ecb, PutXmitByte, byte); }

// The counters are 16 bits wide and wrap from 65535 to 0.
void count(EngineControlBlock& ecb, EngineCounter counter) { ++ecb.counters[counter]; }

// Needs a non-null xmtPacket. The pointer is cleared and the result stored before the callback, so
// the engine no longer holds the packet when its owner gets it back.
void returnPacket(EngineControlBlock& ecb, std::uint8_t result)
{
    PacketBuffer* packet = ecb.xmtPacket;
    ecb.xmtPacket = nullptr;
    packet->result = result;
    call(ecb, ReturnBuffer, reinterpret_cast<std::intptr_t>(packet));
}

void toPoll(EngineControlBlock& ecb)
{
    ecb.timerMode = LinkTimerMode::Poll;
    call(ecb, StartLinkTimer, kPollTicks);
}

// Starts sending the opening DLE of a frame or an ENQ, or queues it behind a response.
void startTransmitter(EngineControlBlock& ecb)
{
    ecb.timerMode = LinkTimerMode::Sending;
    if (!ecb.busy) {
        call(ecb, EnableXmtrRqst);
        put(ecb, DLE);
        call(ecb, LEDCmd, 1);
        ecb.xmtState = TxOpening;
        ecb.busy = true;
    } else {
        // A response is still going out. Putting the DLE now could split that response's two
        // bytes, so a later XmtChar call sends it.
        ecb.xmtState = TxDle;
    }
}

// Only one response can wait; a newer one replaces it. On an idle transmitter the DLE goes out at
// once and responseByte follows on the next XmtChar call. xmtState stays as it is, so a packet
// waiting for its ACK is not disturbed.
void queueResponse(EngineControlBlock& ecb, std::uint8_t response)
{
    ecb.pendingResponse = response;
    if (ecb.busy)
        return;
    call(ecb, EnableXmtrRqst);
    put(ecb, DLE);
    call(ecb, LEDCmd, 1);
    ecb.pendingResponse = 0;
    ecb.responseByte = response;
    ecb.responseBytePending = true;
    ecb.busy = true;
}

void responseReceived(EngineControlBlock& ecb, std::uint8_t response)
{
    // Drops stray responses, such as a late ACK for a packet already given up or one that arrives
    // while the frame is still being sent.
    if (ecb.timerMode != LinkTimerMode::WaitAck || !ecb.xmtPacket)
        return;
    if (response == ACK) {
        returnPacket(ecb, kResultAcked);
        toPoll(ecb);
        return;
    }
    count(ecb, NaksReceived);
    // With nakRetries at 3 the frame goes out up to four times, and the fourth NAK fails it.
    // enqLeft is not refilled, so ENQs are limited per packet, not per attempt.
    if (ecb.nakLeft > 0) {
        --ecb.nakLeft;
        call(ecb, StartLinkTimer, 0);
        // The last transmission may have been an ENQ, so the opening byte must be set back for a
        // whole frame.
        ecb.openingByte = STX;
        startTransmitter(ecb);
    } else {
        count(ecb, MessagesFailed);
        returnPacket(ecb, kResultNaked);
        toPoll(ecb);
    }
}

// The receive buffer stays in rcvBuffer for the next frame to overwrite. The NAK is remembered so
// that a later ENQ gets the same answer.
void rejectFrame(EngineControlBlock& ecb)
{
    count(ecb, BadFrames);
    ecb.lastResponse = NAK;
    queueResponse(ecb, NAK);
    ecb.rcvState = RxIdle;
}

void headerByte(EngineControlBlock& ecb, std::uint8_t byte)
{
    ecb.rcvCheck.add(byte);
    std::uint8_t index = ecb.headerCount++;
    ecb.header[index] = byte;
    // SRC CMD TNS-low TNS-high are indexes 1, 2, 4, 5; lastHeader keeps them in that order.
    static constexpr int kDupIndex[6] = {-1, 0, 1, -1, 2, 3};
    // DST and STS map to -1 and are not compared. One differing byte clears the flag that RcvChar
    // sets at STX.
    if (kDupIndex[index] >= 0 && ecb.lastHeader[kDupIndex[index]] != byte)
        ecb.duplicate = false;
    if (PacketBuffer* p = ecb.rcvBuffer) {
        switch (index) {
        case 0: p->dst = byte; break;
        case 1: p->src = byte; break;
        default: p->fromCmd()[index - 2] = byte; break;
        }
    }
    if (ecb.headerCount == 6) {
        // CMD, STS and the two TNS bytes already fill offsets 0 to 3 of fromCmd(), so data
        // continues at 4.
        ecb.dataCount = 4;
        ecb.rcvState = RxData;
    }
}

void dataByte(EngineControlBlock& ecb, std::uint8_t byte)
{
    ecb.rcvCheck.add(byte);
    // An overlong frame is read to its end and then rejected by checkByte. With maxDataSize 10,
    // six bytes may follow the header and the seventh marks the frame bad.
    if (ecb.dataCount >= ecb.maxDataSize || ecb.dataCount >= kMaxFromCmd) {
        ecb.badFrame = true;
        return;
    }
    if (ecb.rcvBuffer)
        ecb.rcvBuffer->fromCmd()[ecb.dataCount] = byte;
    ++ecb.dataCount;
}

void embeddedResponse(EngineControlBlock& ecb, std::uint8_t response)
{
    // A peer that embeds responses in its frames is taken to accept them too, which overrides
    // kCfgNoEmbedded until the next start-up.
    ecb.embeddedAllowed = true;
    responseReceived(ecb, response);
}

void endOfFrame(EngineControlBlock& ecb)
{
    ecb.rcvCheck.addEtx();
    ecb.rcvState = ecb.crc ? RxCrc1 : RxBcc;
}

void goodFrame(EngineControlBlock& ecb)
{
    count(ecb, FramesReceived);
    if (PacketBuffer* p = ecb.rcvBuffer) {
        // A repeat is acknowledged but not delivered again, and its buffer is kept for the next
        // frame.
        if (ecb.duplicateDetect && ecb.duplicate) {
            count(ecb, Duplicates);
        } else {
            ecb.lastHeader = {ecb.header[1], ecb.header[2], ecb.header[4], ecb.header[5]};
            // The packet now belongs to the callback; with the pointer cleared, the next STX asks
            // for a new buffer.
            ecb.rcvBuffer = nullptr;
            call(ecb, ProcessRcvdPkt, reinterpret_cast<std::intptr_t>(p));
        }
        ecb.lastResponse = ACK;
    } else if (ecb.duplicate) {
        ecb.lastResponse = ACK;
    } else {
        // lastHeader is left unchanged, so when the sender repeats the refused frame it is not
        // mistaken for a duplicate.
        count(ecb, NoBuffer);
        ecb.lastResponse = NAK;
    }
    queueResponse(ecb, ecb.lastResponse);
}

void checkByte(EngineControlBlock& ecb, bool matches)
{
    ecb.rcvState = RxIdle;
    if (matches && !ecb.badFrame)
        goodFrame(ecb);
    else
        rejectFrame(ecb);
}

// The next body byte of the frame being sent, doubling a DLE.
void bodyByte(EngineControlBlock& ecb, std::uint8_t byte)
{
    put(ecb, byte);
    ecb.sendCheck.add(byte);
    // The check counts a data DLE once although it is sent twice: 0x10 goes out as 0x10 0x10 but
    // is added as one 0x10.
    if (byte == DLE)
        ecb.secondDle = true;
}

void startUpReset(EngineControlBlock& ecb)
{
    ecb.xmtPacket = nullptr;
    ecb.timerMode = LinkTimerMode::Poll;
    ecb.rcvState = RxIdle;
    ecb.xmtState = TxIdle;
    ecb.lastResponse = NAK;
    ecb.pendingResponse = 0;
    ecb.responseBytePending = false;
    ecb.secondDle = false;
    ecb.busy = false;
    ecb.rcvBuffer = nullptr;
    // After start-up, a first frame can match only if its SRC, CMD and both TNS bytes are all
    // 0xFF.
    ecb.lastHeader = {0xFF, 0xFF, 0xFF, 0xFF};
    ecb.charTime = kCharTime[ecb.baudIndex];
    ecb.duplicateDetect = ecb.configBits & kCfgDuplicateDetect;
    ecb.crc = ecb.configBits & kCfgCrc;
    ecb.embeddedAllowed = !(ecb.configBits & kCfgNoEmbedded);
    ecb.rcvCheck.reset(ecb.crc ? CheckKind::Crc : CheckKind::Bcc);
    ecb.sendCheck.reset(ecb.rcvCheck.kind());
}

// Returns 2 for a bad signature or baud index, 1 for a refused option or incomplete table, 4 for
// too small a data size, otherwise InitChannelHW's result. The baud index must be checked before
// startUpReset looks it up in kCharTime.
std::uint8_t startUp(EngineControlBlock& ecb)
{
    if (ecb.signature != 'E' || ecb.baudIndex == 0 || ecb.baudIndex > 9)
        return 2;
    if (ecb.options & 0x02)
        return 1;
    // headerByte stores CMD, STS and TNS without a limit check, so there must be room for these
    // four bytes.
    if (ecb.maxDataSize < 4)
        return 4;
    static constexpr ChannelSlot kRequired[] = {InitChannelHW, LEDCmd, EnableXmtrRqst, DisableXmtrRqst,
                                                IntDisableCtrl, StartLinkTimer, PutXmitByte, AllocRcvBuffer,
                                                ProcessRcvdPkt, GetNextXmitMsg, ReturnBuffer, LinkFatal};
    if (!ecb.table || ecb.table->count < kChannelSlots)
        return 1;
    for (ChannelSlot slot : kRequired)
        if (!ecb.table->slots[slot])
            return 1;
    // State is reset before the hardware is set up, so the first byte received finds the receiver
    // idle.
    startUpReset(ecb);
    UartSettings uart{ecb.baudIndex, static_cast<std::uint8_t>(ecb.configBits & kCfgUart)};
    return static_cast<std::uint8_t>(call(ecb, InitChannelHW, reinterpret_cast<std::intptr_t>(&uart)));
}

// Hands back both packets the engine may hold; a packet being sent ends with kResultShutDown.
void shutDown(EngineControlBlock& ecb)
{
    call(ecb, IntDisableCtrl);
    call(ecb, LEDCmd, 0);
    if (PacketBuffer* p = ecb.rcvBuffer) {
        ecb.rcvBuffer = nullptr;
        call(ecb, ReturnBuffer, reinterpret_cast<std::intptr_t>(p));
    }
    if (ecb.xmtPacket)
        returnPacket(ecb, kResultShutDown);
    ecb.timerMode = LinkTimerMode::Poll;
}

}  // namespace

std::uint8_t EngineControl(std::uint8_t operation, EngineControlBlock& ecb)
{
    switch (operation) {
    case START_UP:
        return startUp(ecb);
    case SHUT_DOWN:
    case SHUT_DOWN_2:
        shutDown(ecb);
        return 0;
    case CLEAR_COUNTERS:
        ecb.counters = {};
        return 0;
    default:
        return 2;
    }
}

void LinkTimerExpired(EngineControlBlock& ecb)
{
    switch (ecb.timerMode) {
    case LinkTimerMode::Poll: {
        auto* packet = reinterpret_cast<PacketBuffer*>(call(ecb, GetNextXmitMsg));
        if (!packet) {
            call(ecb, StartLinkTimer, kPollTicks);
            return;
        }
        ecb.xmtPacket = packet;
        ecb.enqLeft = ecb.enqRetries;
        ecb.nakLeft = ecb.nakRetries;
        ecb.openingByte = STX;
        startTransmitter(ecb);
        return;
    }
    case LinkTimerMode::WaitAck:
        // With the default 128 ticks, an answer has charTime plus 128 times 20, or 2560, timer
        // units to arrive. With enqRetries at 3 there are four such waits before kResultNoAck.
        if (ecb.ackTicksLeft > 0) {
            --ecb.ackTicksLeft;
            call(ecb, StartLinkTimer, kPollTicks);
        } else if (ecb.enqLeft == 0) {
            count(ecb, MessagesFailed);
            returnPacket(ecb, kResultNoAck);
            toPoll(ecb);
        } else {
            // An ENQ asks the peer to repeat its last response, so a lost ACK does not cost a
            // resend of the whole frame.
            --ecb.enqLeft;
            count(ecb, EnqsSent);
            ecb.openingByte = ENQ;
            startTransmitter(ecb);
        }
        return;
    case LinkTimerMode::Sending:
        call(ecb, LinkFatal, 1);
        return;
    }
}

// The order of the first checks keeps byte pairs whole: the second half of a doubled DLE goes
// first, then the byte that completes a response, and only then may anything new start.
void XmtChar(EngineControlBlock& ecb)
{
    if (ecb.secondDle) {
        ecb.secondDle = false;
        put(ecb, DLE);
        return;
    }
    if (ecb.responseBytePending) {
        ecb.responseBytePending = false;
        put(ecb, ecb.responseByte);
        return;
    }
    // Relies on the order of the transmitter enum. TxEtx is left out because its DLE has already
    // gone, and a response put there would part it from the ETX.
    bool inBody = ecb.xmtState >= TxDst && ecb.xmtState <= TxBody;
    if (inBody && ecb.embeddedAllowed && ecb.pendingResponse) {
        put(ecb, DLE);
        ecb.responseByte = ecb.pendingResponse;
        ecb.pendingResponse = 0;
        ecb.responseBytePending = true;
        return;
    }
    PacketBuffer* p = ecb.xmtPacket;
    switch (ecb.xmtState) {
    case TxComplete:
        ecb.xmtState = TxIdle;
        // The wait for an answer starts here, one call after the last byte was put, and not while
        // the frame is still going out.
        ecb.timerMode = LinkTimerMode::WaitAck;
        ecb.ackTicksLeft = ecb.ackTimeoutTicks;
        call(ecb, StartLinkTimer, ecb.charTime);
        [[fallthrough]];
    case TxIdle:
        if (!ecb.pendingResponse) {
            call(ecb, DisableXmtrRqst);
            call(ecb, LEDCmd, 0);
            ecb.busy = false;
        } else {
            // xmtState is TxIdle by now, so after the response byte the next call comes back here
            // and can switch the transmitter off.
            put(ecb, DLE);
            ecb.responseByte = ecb.pendingResponse;
            ecb.pendingResponse = 0;
            ecb.responseBytePending = true;
        }
        return;
    case TxDle:
        put(ecb, DLE);
        ecb.xmtState = TxOpening;
        return;
    case TxOpening:
        put(ecb, ecb.openingByte);
        if (ecb.openingByte == STX) {
            ecb.sendCheck.reset(ecb.sendCheck.kind());
            ecb.xmtState = TxDst;
        } else {
            // An ENQ has no body or check; completing it starts a fresh acknowledgement wait.
            ecb.xmtState = TxComplete;
        }
        return;
    case TxDst:
        bodyByte(ecb, static_cast<std::uint8_t>(p->dst));
        ecb.xmtState = TxSrc;
        return;
    case TxSrc:
        bodyByte(ecb, static_cast<std::uint8_t>(p->src));
        ecb.sendPos = 0;
        ecb.sendCount = p->count > kMaxFromCmd ? kMaxFromCmd : p->count;
        ecb.xmtState = TxBody;
        return;
    case TxBody:
        if (ecb.sendCount > 0) {
            --ecb.sendCount;
            bodyByte(ecb, p->fromCmd()[ecb.sendPos++]);
        } else {
            put(ecb, DLE);
            ecb.xmtState = TxEtx;
        }
        return;
    case TxEtx:
        put(ecb, ETX);
        ecb.sendCheck.addEtx();
        ecb.xmtState = TxCheck1;
        return;
    case TxCheck1:
        if (ecb.crc) {
            // The CRC goes low byte first: 0x1234 is sent as 0x34, then 0x12.
            put(ecb, static_cast<std::uint8_t>(ecb.sendCheck.crc() & 0xFF));
            ecb.xmtState = TxCheck2;
        } else {
            put(ecb, ecb.sendCheck.bcc());
            ecb.xmtState = TxComplete;
        }
        return;
    case TxCheck2:
        put(ecb, static_cast<std::uint8_t>(ecb.sendCheck.crc() >> 8));
        ecb.xmtState = TxComplete;
        return;
    default:
        call(ecb, LinkFatal, 2);
        return;
    }
}

void RcvChar(std::uint8_t byte, EngineControlBlock& ecb)
{
    switch (ecb.rcvState) {
    case RxIdle:
        // A stray byte outside a frame turns the remembered answer into NAK, so an ENQ that
        // follows makes the sender repeat its frame.
        if (byte == DLE)
            ecb.rcvState = RxDle;
        else
            ecb.lastResponse = NAK;
        return;
    case RxDle:
        switch (byte) {
        case STX:
            // A buffer left by a rejected or duplicate frame is used again. If none is available,
            // the frame is still parsed so that it can be answered.
            if (!ecb.rcvBuffer)
                ecb.rcvBuffer = reinterpret_cast<PacketBuffer*>(call(ecb, AllocRcvBuffer));
            ecb.badFrame = false;
            ecb.headerCount = 0;
            ecb.dataCount = 0;
            ecb.rcvCheck.reset(ecb.rcvCheck.kind());
            ecb.lastResponse = NAK;
            ecb.duplicate = true;
            ecb.rcvState = RxHeader;
            return;
        case ENQ:
            count(ecb, EnqsReceived);
            queueResponse(ecb, ecb.lastResponse);
            ecb.rcvState = RxIdle;
            return;
        case ACK:
        case NAK:
            ecb.rcvState = RxIdle;
            responseReceived(ecb, byte);
            return;
        // The newest DLE may itself begin a sequence, so DLE DLE STX still opens a frame.
        case DLE:
            return;
        default:
            ecb.lastResponse = NAK;
            ecb.rcvState = RxIdle;
            return;
        }
    case RxHeader:
        if (byte == DLE)
            ecb.rcvState = RxHeaderDle;
        else
            headerByte(ecb, byte);
        return;
    case RxHeaderDle:
        switch (byte) {
        case DLE:
            ecb.rcvState = RxHeader;
            headerByte(ecb, DLE);
            return;
        case ETX:
            // The frame ended inside its header. Its check bytes are still read, so they are not
            // taken for stray bytes, and then checkByte rejects it.
            ecb.badFrame = true;
            endOfFrame(ecb);
            return;
        case ACK:
        case NAK:
            ecb.rcvState = RxHeader;
            embeddedResponse(ecb, byte);
            return;
        default:
            rejectFrame(ecb);
            return;
        }
    case RxData:
        if (byte == DLE)
            ecb.rcvState = RxDataDle;
        else
            dataByte(ecb, byte);
        return;
    case RxDataDle:
        switch (byte) {
        case ETX:
            if (PacketBuffer* p = ecb.rcvBuffer) {
                p->received = 0;
                // The length counts from CMD, as on the sending side, and leaves out DST and SRC.
                p->count = ecb.dataCount;
            }
            endOfFrame(ecb);
            return;
        case DLE:
            ecb.rcvState = RxData;
            dataByte(ecb, DLE);
            return;
        case ACK:
        case NAK:
            ecb.rcvState = RxData;
            embeddedResponse(ecb, byte);
            return;
        default:
            rejectFrame(ecb);
            return;
        }
    case RxCrc1:
        ecb.rcvCrcLow = byte;
        ecb.rcvState = RxCrc2;
        return;
    case RxCrc2:
        checkByte(ecb, ecb.rcvCrcLow == (ecb.rcvCheck.crc() & 0xFF) && byte == (ecb.rcvCheck.crc() >> 8));
        return;
    case RxBcc:
        checkByte(ecb, byte == ecb.rcvCheck.bcc());
        return;
    default:
        ecb.rcvState = RxIdle;
        return;
    }
}

}  // namespace kv::df1
