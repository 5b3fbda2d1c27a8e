// The DF1 full-duplex link engine: a state machine without system calls. It is fed one
// received byte (RcvChar) and one link-timer expiry (LinkTimerExpired) at a time, asked
// for the next bytes to transmit (XmtChar), and reaches the outside only through the
// channel table. Not re-entrant: one thread (or one lock) drives all its entry points.
#pragma once

#include "common/df1/Df1Frame.h"
#include "df1/PacketBuffer.h"

#include <array>
#include <cstdint>

namespace kv::df1 {

// One channel-table slot: called with the table's context and one argument; the result
// is a status, a packet buffer pointer or ignored, depending on the slot.
using ChannelFn = std::intptr_t (*)(void* context, std::intptr_t arg);

enum ChannelSlot : int {
    InitChannelHW = 0,
    LEDCmd = 1,
    EnableXmtrRqst = 6,
    DisableXmtrRqst = 7,
    IntDisableCtrl = 11,
    StartLinkTimer = 13,
    PutXmitByte = 17,
    AllocRcvBuffer = 18,
    ProcessRcvdPkt = 19,
    GetNextXmitMsg = 21,
    ReturnBuffer = 22,
    LinkFatal = 30,
};

constexpr std::uint16_t kChannelSlots = 31;

struct ChannelTable {
    std::uint16_t count = kChannelSlots;
    std::array<ChannelFn, kChannelSlots> slots{};
    void* context = nullptr;
};

// What InitChannelHW receives; a serial port does not use it.
struct UartSettings {
    std::uint8_t baudIndex;
    std::uint8_t option;  // configuration bit 0
};

// Configuration bits.
constexpr std::uint8_t kCfgUart = 0x01;
constexpr std::uint8_t kCfgDuplicateDetect = 0x04;
constexpr std::uint8_t kCfgCrc = 0x08;
constexpr std::uint8_t kCfgNoEmbedded = 0x10;

enum class LinkTimerMode : std::uint8_t { Poll, Sending, WaitAck };

enum EngineCounter : int {
    SentFirstTry, FramesReceived, MessagesFailed, EnqsSent, NaksReceived, EnqsReceived,
    BadFrames, NoBuffer, Duplicates, CounterCount = 12
};

struct EngineControlBlock {
    // Configuration, filled before START_UP.
    std::uint8_t signature = 'E';
    std::uint8_t options = 0;
    std::uint16_t maxDataSize = kMaxFromCmd;
    std::uint8_t nakRetries = 3;
    std::uint8_t enqRetries = 3;
    std::uint16_t ackTimeoutTicks = 128;
    std::uint8_t baudIndex = 4;
    std::uint8_t configBits = 0;
    ChannelTable* table = nullptr;

    // State, owned by the engine.
    std::uint8_t rcvState = 0;
    std::uint8_t xmtState = 1;
    LinkTimerMode timerMode = LinkTimerMode::Poll;
    PacketBuffer* xmtPacket = nullptr;
    PacketBuffer* rcvBuffer = nullptr;
    std::uint16_t sendPos = 0;
    std::uint16_t sendCount = 0;
    FrameCheck rcvCheck;
    FrameCheck sendCheck;
    std::uint8_t lastResponse = NAK;
    std::uint8_t pendingResponse = 0;  // 0: none
    std::uint8_t responseByte = 0;     // follows the DLE already sent
    std::uint8_t openingByte = STX;
    std::uint8_t nakLeft = 0;
    std::uint8_t enqLeft = 0;
    std::uint16_t ackTicksLeft = 0;
    std::uint16_t charTime = 0;
    std::array<std::uint8_t, 4> lastHeader{};  // SRC CMD TNS-low TNS-high of the last accepted frame
    std::array<std::uint8_t, 6> header{};      // DST SRC CMD STS TNS-low TNS-high being received
    std::uint8_t headerCount = 0;
    std::uint16_t dataCount = 0;
    std::uint8_t rcvCrcLow = 0;
    bool busy = false;
    bool secondDle = false;
    bool responseBytePending = false;
    bool badFrame = false;
    bool duplicate = false;
    bool embeddedAllowed = false;
    bool duplicateDetect = false;
    bool crc = false;

    std::array<std::uint16_t, CounterCount> counters{};
};

enum EngineOperation : std::uint8_t { START_UP = 0, SHUT_DOWN = 1, SHUT_DOWN_2 = 2, CLEAR_COUNTERS = 3 };

std::uint8_t EngineControl(std::uint8_t operation, EngineControlBlock& ecb);
void RcvChar(std::uint8_t byte, EngineControlBlock& ecb);
void LinkTimerExpired(EngineControlBlock& ecb);
void XmtChar(EngineControlBlock& ecb);

}  // namespace kv::df1
