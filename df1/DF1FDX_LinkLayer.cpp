/*
 * Runs request and reply transactions over a serial link by joining three parties: the calling
 * thread, the port watcher's thread and a link engine. A call puts its packet into a pool slot,
 * wakes the watcher and sleeps until the slot reaches an end state. The watcher feeds bytes and
 * timer expiries to the engine, which calls back through the channel table to fetch packets, send
 * bytes and move slots on. lock_ guards the pool, the engine block and the timers shared by both
 * threads. Events for the host are queued under that lock and delivered later on the calling
 * thread, without it.
 */
#include "df1/DF1FDX_LinkLayer.h"

#include <algorithm>
#include <cstring>

namespace kv::df1 {

namespace {

constexpr std::size_t kMaxHostEvents = 64;
// How often a waiting call polls the host's callback (event 135) for a cancel.
constexpr auto kHostPollInterval = std::chrono::milliseconds(100);
constexpr std::uint32_t kFirstTransactionMs = 2000;
// The handler packet: DST, 5, SRC, 0, then CMD to the end of the data.
constexpr std::size_t kHandlerPacket = 265;

DF1FDX_LinkLayer& self(void* p) { return *static_cast<DF1FDX_LinkLayer*>(p); }

// Engine baud index by baud code; 0 leaves the previous index.
constexpr std::uint8_t kBaudIndex[11] = {6, 1, 2, 7, 3, 4, 4, 4, 0, 4, 0};

// Gives the status a caller sees when the engine hands back a packet it could not deliver; results
// without a case of their own become 532.
std::int32_t SlotError(std::uint8_t result)
{
    switch (result) {
    case kResultNoAck: return 416;
    case kResultNaked: return 258;
    case kResultShutDown: return 263;
    default: return 532;
    }
}

}  // namespace

// Each port starts with baud code 5, no parity, CRC and one stop bit, which ModeText turns into
// "19200,n,8,1". The slots hold static functions, so the object travels as the table's context and
// self() turns it back.
DF1FDX_LinkLayer::DF1FDX_LinkLayer()
{
    baud_.fill(5);
    config_.fill(kCfgNoParity | kCfgCrcCheck | kCfgOneStop);
    table_.context = this;
    table_.slots[kv::df1::InitChannelHW] = &DF1FDX_LinkLayer::InitChannelHW;
    table_.slots[kv::df1::LEDCmd] = &DF1FDX_LinkLayer::LEDCmd;
    table_.slots[kv::df1::EnableXmtrRqst] = &DF1FDX_LinkLayer::EnableXmtrRqst;
    table_.slots[kv::df1::DisableXmtrRqst] = &DF1FDX_LinkLayer::DisableXmtrRqst;
    table_.slots[IntDisableCtrl] = &DF1FDX_LinkLayer::Nothing;
    table_.slots[kv::df1::StartLinkTimer] = &DF1FDX_LinkLayer::StartLinkTimer;
    table_.slots[kv::df1::PutXmitByte] = &DF1FDX_LinkLayer::PutXmitByte;
    table_.slots[kv::df1::AllocRcvBuffer] = &DF1FDX_LinkLayer::AllocRcvBuffer;
    table_.slots[kv::df1::ProcessRcvdPkt] = &DF1FDX_LinkLayer::ProcessRcvdPkt;
    table_.slots[kv::df1::GetNextXmitMsg] = &DF1FDX_LinkLayer::GetNextXmitMsg;
    table_.slots[kv::df1::ReturnBuffer] = &DF1FDX_LinkLayer::ReturnBuffer;
    table_.slots[LinkFatal] = &DF1FDX_LinkLayer::Nothing;
}

bool DF1FDX_LinkLayer::GetPortSettings(int port, std::uint8_t& baudCode, std::uint32_t& configWord) const
{
    if (port < 0 || port >= kSettingsPorts)
        return false;
    baudCode = baud_[port];
    configWord = config_[port];
    return true;
}

std::int32_t DF1FDX_LinkLayer::SetPortSettings(int port, std::uint8_t baudCode, std::uint32_t configWord)
{
    // Nothing is stored until every check has passed. Each group needs at least one bit: 0x124 (no
    // parity, CRC, one stop bit) is accepted, while 0x24 fails for its missing stop bits. The baud
    // check also keeps the later index into kBaudIndex in range. New settings do not touch an open
    // port; OpenSession reads them when it next opens one.
    if (port < 0 || port >= kSettingsPorts)
        return DTL_E_BAD_COMPORT;
    if (!BaudText(baudCode))
        return DTL_E_BAD_BAUD;
    if (!(configWord & (kCfgEven | kCfgOdd | kCfgNoParity)))
        return DTL_E_BAD_PARITY;
    if (!(configWord & (kCfgBcc | kCfgCrcCheck)))
        return DTL_E_BAD_ERRCHK;
    if (!(configWord & (kCfgOneStop | kCfgTwoStop)))
        return DTL_E_BAD_STOPBITS;
    baud_[port] = baudCode;
    config_[port] = configWord;
    return 0;
}

std::int32_t DF1FDX_LinkLayer::OpenSession(int port, std::int32_t& status)
{
    // This status stands for every failure up to the engine start, which puts its own result
    // there.
    status = DTL_E_NOATMPT;
    if (port < 0 || port >= kSettingsPorts)
        return DTL_E_BAD_COMPORT;
    try {
        if (!pool_)
            pool_ = std::make_unique<MessagePool>();
        // The transmit buffer keeps using *port_, so the port is made first here and released
        // after it in CloseSession.
        if (!port_)
            port_ = std::make_unique<COM_Port_Object>();
        if (!xmit_)
            xmit_ = std::make_unique<XmitBuffer>(*port_);
    } catch (const std::bad_alloc&) {
        return DTL_E_NO_MEM;
    }
    // An open session is reused for the same port. A different port is refused until CloseSession
    // has run.
    if (port_->IsOpen())
        return port == currentPort_ ? 0 : DTL_E_NOS_COM_CHNG;
    currentPort_ = port;
    // The watcher is running once this returns, before the engine has started. OnPortEvents drops
    // what arrives meanwhile, as startUpResult_ is not yet 0.
    if (int result = port_->Open(port, baud_[port], config_[port], [this](std::uint32_t e) { OnPortEvents(e); }))
        return result;

    std::lock_guard lock(lock_);
    // Baud code 5 gives index 4, while code 10 gives 0 and so keeps the index already in the
    // block.
    if (std::uint8_t index = kBaudIndex[baud_[port]])
        ecb_.baudIndex = index;
    ecb_.configBits = kCfgDuplicateDetect | kCfgNoEmbedded | ((config_[port] & kCfgCrcCheck) ? kCfgCrc : 0);
    ecb_.nakRetries = 3;
    ecb_.enqRetries = 3;
    ecb_.ackTimeoutTicks = 128;
    ecb_.signature = 'E';
    ecb_.options = 0;
    ecb_.table = &table_;
    ecb_.maxDataSize = kMaxFromCmd;
    startUpResult_ = EngineControl(START_UP, ecb_);
    if (startUpResult_ != 0) {
        status = startUpResult_;
        return DTL_E_NOS_DRV_INIT;
    }
    return 0;
}

void DF1FDX_LinkLayer::CloseSession()
{
    // The watcher ends first, so the engine is shut down with no byte or timer in flight.
    if (port_)
        port_->Close();
    // Taken after the watcher has ended, since its handler needs the same lock to finish.
    std::lock_guard lock(lock_);
    // Shutting down can hand packets back through ReturnBuffer, which looks them up in the pool,
    // so the pool is released further down. An engine that did not start is not shut down.
    if (startUpResult_ == 0)
        EngineControl(SHUT_DOWN, ecb_);
    startUpResult_ = 1;
    xmit_.reset();
    port_.reset();
    pool_.reset();
    linkTimer_.StopTimer();
    appTimer_.StopTimer();
    hostEvents_.clear();
    currentPort_ = -1;
    portLost_ = false;
}

void DF1FDX_LinkLayer::ReportEvent(std::uint32_t event, std::uint32_t value)
{
    // Both value pointers lead to this call's own copy, so what the host writes there has no
    // effect; the poll in WaitFor does read its value back.
    if (callback_)
        callback_(&value, &event, &value);
}

void DF1FDX_LinkLayer::DeliverHostEvents()
{
    std::unique_lock lock(lock_);
    while (!hostEvents_.empty()) {
        // The event is copied and removed before the lock is released, because the watcher may
        // change the queue during the callback. Without the lock, a slow host does not hold up the
        // link, and the loop also picks up events added meanwhile.
        auto [event, value] = hostEvents_.front();
        hostEvents_.pop_front();
        lock.unlock();
        ReportEvent(event, value);
        lock.lock();
    }
}

// --- the watcher thread ---

void DF1FDX_LinkLayer::OnPortEvents(std::uint32_t events)
{
    {
        std::lock_guard lock(lock_);
        // Events outside a running session are dropped, except that a hang-up is remembered, so a
        // device lost during start-up still fails the next transaction.
        if (!pool_ || startUpResult_ != 0 || portLost_) {
            portLost_ = portLost_ || (events & kv::serial::PortWatcher::HangUp);
            return;
        }
        if ((events & kv::serial::PortWatcher::TxEmpty) && xmit_)
            xmit_->TxEmpty();
        if (events & kv::serial::PortWatcher::RxChar) {
            std::uint8_t bytes[64];
            while (std::size_t n = port_->Read(bytes, sizeof bytes))
                for (std::size_t i = 0; i < n; ++i) {
                    // The transmitter is pumped after each byte, so an answer the engine starts
                    // because of that byte is taken up before the next one is handled.
                    RcvChar(bytes[i], ecb_);
                    PumpTransmitter();
                }
        }
        // The event alone is not enough: the timer must agree that it has run out, so a late event
        // for a stopped timer does nothing.
        if ((events & kv::serial::PortWatcher::Timer) && linkTimer_.OnTimer())
            LinkTimerExpired(ecb_);
        // A message queued by a DTL call goes out now (see StartLinkTimer).
        if ((events & kv::serial::PortWatcher::Wake) && ecb_.timerMode == LinkTimerMode::Poll &&
            linkTimer_.Deadline()) {
            // Stopped before the engine is called, because the engine may start the next timer
            // from inside LinkTimerExpired and a later stop would cancel it.
            linkTimer_.StopTimer();
            port_->Watcher().setTimer(std::nullopt);
            LinkTimerExpired(ecb_);
        }
        PumpTransmitter();
        // The device has gone: the link stops, and waiting and later calls fail.
        if (events & kv::serial::PortWatcher::HangUp) {
            portLost_ = true;
            linkTimer_.StopTimer();
            port_->Watcher().setTimer(std::nullopt);
        }
    }
    // Set after the lock is released, so a woken caller can take it at once and test its slot.
    changed_.set();
}

void DF1FDX_LinkLayer::PumpTransmitter()
{
    while (xmit_ && xmit_->GetState() == XmitBuffer::Filling) {
        // The state changes before the engine runs, so a state set by its callbacks during XmtChar
        // is kept and decides whether the loop goes round again.
        xmit_->SetState(XmitBuffer::Started);
        XmtChar(ecb_);
    }
}

// --- channel-table callbacks (called by the engine with lock_ held) ---

std::intptr_t DF1FDX_LinkLayer::InitChannelHW(void* p, std::intptr_t)
{
    StartLinkTimer(p, 250);
    return 0;
}

std::intptr_t DF1FDX_LinkLayer::LEDCmd(void* p, std::intptr_t on)
{
    auto& l = self(p);
    if (l.callback_) {
        // Events leave the queue while a call is waiting, so a host that makes no calls would let
        // it grow. At 64 entries the oldest is given up for the newest.
        if (l.hostEvents_.size() >= kMaxHostEvents)
            l.hostEvents_.pop_front();
        l.hostEvents_.emplace_back(DTL_EVENT_LED, on ? 1 : 0);
    }
    return 0;
}

std::intptr_t DF1FDX_LinkLayer::EnableXmtrRqst(void* p, std::intptr_t)
{
    if (auto& x = self(p).xmit_)
        x->Start();
    return 0;
}

std::intptr_t DF1FDX_LinkLayer::DisableXmtrRqst(void* p, std::intptr_t)
{
    if (auto& x = self(p).xmit_)
        x->Send();
    return 0;
}

std::intptr_t DF1FDX_LinkLayer::Nothing(void*, std::intptr_t) { return 0; }

std::intptr_t DF1FDX_LinkLayer::StartLinkTimer(void* p, std::intptr_t ms)
{
    auto& l = self(p);
    // A time of 0 leaves a running timer as it is.
    if (ms == 0 || !l.port_)
        return 0;
    // Started in poll mode too, because OnPortEvents acts on a wake just when this timer has a
    // deadline.
    l.linkTimer_.StartTimer(std::chrono::milliseconds(ms));
    // In poll mode the timer only looks for queued messages, and whoever queues one wakes
    // the watcher, which then looks at once: an idle line needs no 20 ms ticks.
    if (l.ecb_.timerMode != LinkTimerMode::Poll)
        l.port_->Watcher().setTimer(std::chrono::milliseconds(ms));
    return 0;
}

std::intptr_t DF1FDX_LinkLayer::PutXmitByte(void* p, std::intptr_t byte)
{
    if (auto& x = self(p).xmit_)
        x->PutByte(static_cast<std::uint8_t>(byte));
    return 0;
}

std::intptr_t DF1FDX_LinkLayer::AllocRcvBuffer(void* p, std::intptr_t)
{
    if (!self(p).pool_)
        return 0;
    // Ownership passes to the engine as a plain integer and comes back through ProcessRcvdPkt or
    // ReturnBuffer.
    return reinterpret_cast<std::intptr_t>(MessagePool::AllocBuffer().release());
}

std::intptr_t DF1FDX_LinkLayer::ProcessRcvdPkt(void* p, std::intptr_t packet)
{
    auto& l = self(p);
    std::unique_ptr<PacketBuffer> received(reinterpret_cast<PacketBuffer*>(packet));
    MessagePool& pool = *l.pool_;
    // Bit 0x40 marks a reply: command 0x0F is answered by 0x4F. A reply belongs to the
    // acknowledged command with the same two transaction bytes; anything else is an unsolicited
    // command and gets a slot of its own.
    if (received->cmd & 0x40) {
        for (int slot = pool.Find(SlotCmdAcked); slot >= 0; slot = pool.Find(SlotCmdAcked, slot + 1)) {
            const PacketBuffer* command = pool.Command(slot);
            if (command->tnsLow == received->tnsLow && command->tnsHigh == received->tnsHigh) {
                pool.SetReply(slot, std::move(received), SlotReplyReceived);
                break;
            }
        }
    } else {
        pool.AddCmdMsg(std::move(received), SlotUnsolReceived);
    }
    // A buffer that was taken over leaves this pointer empty, so a pointer still set means nobody
    // wanted the packet, and it is freed on return.
    if (received)
        return 0;  // dropped: no matching command, or no free slot
    if (l.callback_) {
        if (l.hostEvents_.size() >= kMaxHostEvents)
            l.hostEvents_.pop_front();
        l.hostEvents_.emplace_back(DTL_EVENT_RECEIVED, 0);
    }
    return 0;
}

std::intptr_t DF1FDX_LinkLayer::GetNextXmitMsg(void* p, std::intptr_t)
{
    auto& l = self(p);
    if (!l.pool_)
        return 0;
    // The lowest queued slot goes first, whatever the order of queueing. The engine gets a raw
    // pointer while the pool keeps the packet, and the slot stays queued until ReturnBuffer
    // reports the outcome.
    for (int slot = 0; slot < kPoolSlots; ++slot) {
        if (l.pool_->GetState(slot) == SlotCmdQueued)
            return reinterpret_cast<std::intptr_t>(l.pool_->Command(slot));
        if (l.pool_->GetState(slot) == SlotReplyQueued)
            return reinterpret_cast<std::intptr_t>(l.pool_->Reply(slot));
    }
    return 0;
}

std::intptr_t DF1FDX_LinkLayer::ReturnBuffer(void* p, std::intptr_t packet)
{
    auto& l = self(p);
    auto* buffer = reinterpret_cast<PacketBuffer*>(packet);
    int slot = l.pool_ ? l.pool_->FindMsg(buffer) : -1;
    if (slot < 0) {
        delete buffer;  // a receive buffer handed back at shut-down
        return 0;
    }
    MessagePool& pool = *l.pool_;
    SlotState state = pool.GetState(slot);
    // The call that owned this slot has given up, so nobody will read a result and the slot is
    // freed here.
    if (state == SlotAbandoned) {
        pool.PurgeMsg(slot);
    } else if (buffer->result == kResultAcked && (state == SlotCmdQueued || state == SlotReplyQueued)) {
        // An acknowledged command now waits for its reply, and this is the state ProcessRcvdPkt
        // searches for. An acknowledged reply is finished.
        pool.SetState(slot, state == SlotCmdQueued ? SlotCmdAcked : SlotReplySent);
    } else {
        bool sending = state == SlotCmdQueued || state == SlotReplyQueued;
        pool.SetError(slot, sending ? SlotError(buffer->result) : DTL_E_NOS_MSG);
        pool.SetState(slot, SlotFailed);
    }
    return 0;
}

// --- the caller's thread ---

template <class Done>
bool DF1FDX_LinkLayer::WaitFor(Done done, const DriverTimer* deadline)
{
    // True means done() held; false means the host cancelled, the port was lost or the time ran
    // out, and callers test portLost_ to tell these apart. done() runs with lock_ held, so it may
    // read slots.
    for (;;) {
        DeliverHostEvents();
        if (callback_) {
            std::uint32_t cancel = 0, event = DTL_EVENT_POLL;
            callback_(&cancel, &event, &cancel);
            if (cancel)
                return false;
        }
        std::optional<DriverTimer::Clock::time_point> until;
        {
            std::lock_guard lock(lock_);
            // Tested before the lost port and the timer, so a result that has already arrived
            // still counts.
            if (done())
                return true;
            if (portLost_)
                return false;
            if (deadline) {
                if (appTimer_.OnTimer())
                    return false;
                until = appTimer_.Deadline();
            }
        }
        auto now = DriverTimer::Clock::now();
        // Rounded up to whole milliseconds: 0.4 ms left waits 1 ms, where rounding down would spin
        // with waits of 0 until the deadline.
        auto wait = until ? std::chrono::ceil<std::chrono::milliseconds>(*until - now) : kv::threads::kInfinite;
        if (callback_)
            wait = std::min<std::chrono::milliseconds>(wait, kHostPollInterval);
        // The deadline can pass between the timer check and this line, which would make the wait
        // negative.
        changed_.wait(std::max(wait, std::chrono::milliseconds(0)));
    }
}

std::int32_t DF1FDX_LinkLayer::Transact(const PcccRequest& request, std::uint8_t* reply,
                                        std::uint32_t& replyLength, std::int32_t& status)
{
    if (request.length > kMaxDataBytes) {
        status = DTL_E_TOOBIG;
        return DTL_E_FAIL;
    }
    if (std::int32_t result = OpenSession(request.port, status))
        return result;
    bool reachedWait = false;
    bool first = firstTransaction_;
    // The first transaction gets 2000 ms instead of the caller's time. If it reached the wait and
    // failed, it runs once more with the caller's time. A run that stopped before the wait leaves
    // the flag set, so the next call still counts as the first.
    std::int32_t result = RunTransaction(request, first ? kFirstTransactionMs : request.timeoutMs, reply,
                                         replyLength, status, reachedWait);
    if (first && reachedWait) {
        firstTransaction_ = false;
        if (result == DTL_E_FAIL)
            result = RunTransaction(request, request.timeoutMs, reply, replyLength, status, reachedWait);
    }
    return result;
}

std::int32_t DF1FDX_LinkLayer::RunTransaction(const PcccRequest& request, std::uint32_t timeoutMs,
                                              std::uint8_t* reply, std::uint32_t& replyLength,
                                              std::int32_t& status, bool& reachedWait)
{
    status = DTL_E_NOATMPT;
    std::unique_ptr<PacketBuffer> packet;
    try {
        packet = MessagePool::AllocBuffer();
    } catch (const std::bad_alloc&) {
        return DTL_E_NO_BUFFER;
    }
    int slot;
    {
        std::lock_guard lock(lock_);
        if (!pool_)
            return DTL_E_NO_MEM;
        if (portLost_) {
            status = DTL_SESSION_LOST;
            return DTL_E_FAIL;
        }
        // Started before the packet is queued, so the limit covers sending, acknowledgement and
        // reply together.
        appTimer_.StartTimer(std::chrono::milliseconds(timeoutMs));
        packet->dst = request.station;
        packet->src = 0;
        packet->dstPresent = 1;
        packet->srcPresent = 1;
        packet->tns = tns_++;
        packet->cmd = request.command;
        packet->sts = 0;
        // Transaction number 0x1234 is sent as 0x34, then 0x12.
        packet->tnsLow = static_cast<std::uint8_t>(packet->tns);
        packet->tnsHigh = static_cast<std::uint8_t>(packet->tns >> 8);
        // The four extra bytes are command, status and the two transaction bytes, so 10 data bytes
        // give a count of 14.
        packet->count = static_cast<std::uint16_t>(4 + request.length);
        if (request.length)
            std::memcpy(packet->data, request.data, request.length);
        slot = pool_->AddCmdMsg(std::move(packet), SlotCmdQueued);
        if (slot < 0) {
            appTimer_.StopTimer();
            return DTL_E_FULL;
        }
    }
    // In poll mode no timer is set on the watcher, so without this wake the queued packet would
    // lie there.
    port_->Watcher().wake();
    reachedWait = true;
    bool finished = WaitFor([&] {
        SlotState state = pool_->GetState(slot);
        return state == SlotFailed || state == SlotReplyReceived;
    }, &appTimer_);

    std::lock_guard lock(lock_);
    std::int32_t result = DTL_E_FAIL;
    if (!finished && portLost_) {
        status = DTL_SESSION_LOST;
    } else if (!finished) {
        // Also the status when the host cancelled the wait.
        status = DTL_E_TIME;
    } else if (pool_->GetState(slot) == SlotFailed) {
        status = pool_->GetError(slot);
    } else {
        const PacketBuffer& r = *pool_->Reply(slot);
        std::uint32_t dataBytes = r.count > 4 ? r.count - 4u : 0;
        if (r.sts != 0) {
            replyLength = 0;
            // Status 0x10 becomes 272. Status 0xF0 means that the code is in the first data byte,
            // so 0x0B there becomes 523.
            status = r.sts == 0xF0 ? 512 + r.data[0] : 256 + r.sts;
        } else if (dataBytes >= 256) {
            // The caller's buffer must hold 255 bytes. A longer reply is cut to that and reported
            // as a failure, with the cut data still delivered.
            std::memcpy(reply, r.data, 255);
            replyLength = 255;
            status = DTL_E_TOOBIG;
        } else {
            std::memcpy(reply, r.data, dataBytes);
            replyLength = dataBytes;
            status = 0;
            result = 0;
        }
    }
    // The engine may still hold a pointer to this packet after a time-out, so the pool is told
    // which one is being sent; ReturnBuffer frees an abandoned slot later.
    pool_->PurgeMsg(slot, ecb_.xmtPacket);
    appTimer_.StopTimer();
    return result;
}

std::int32_t DF1FDX_LinkLayer::Receive(std::int32_t& status)
{
    // A handler that calls Receive again lands here, and status is left alone.
    if (receiving_)
        return DTL_PENDING;
    status = DTL_E_NOATMPT;
    if (!HasHandler())
        return DTL_E_NO_HANDLER;
    receiving_ = true;
    // Clears the flag on every way out, including the early returns below.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{receiving_};

    std::array<std::uint8_t, kHandlerPacket> packet{};
    int slot;
    std::uint32_t fromCmd;
    {
        std::lock_guard lock(lock_);
        if (portLost_) {
            status = DTL_SESSION_LOST;
            return DTL_E_FAIL;
        }
        slot = pool_ ? pool_->Find(SlotUnsolReceived) : -1;
        // With nothing waiting the result is 0 and status stays DTL_E_NOATMPT, which tells this
        // apart from a command that was answered.
        if (slot < 0)
            return 0;
        const PacketBuffer& command = *pool_->Command(slot);
        fromCmd = std::min<std::uint32_t>(command.count, kMaxFromCmd);
        packet[0] = static_cast<std::uint8_t>(command.dst);
        packet[1] = 5;
        packet[2] = static_cast<std::uint8_t>(command.src);
        packet[3] = 0;
        std::memcpy(&packet[4], command.fromCmd(), fromCmd);
        // The slot stays taken for the reply, but a later search no longer finds it as new. The
        // bytes were copied out first because the handler runs without the lock.
        pool_->SetState(slot, SlotUnsolHandled);
    }
    DTSA_SERIAL source{};
    source.atype = DTL_DTSA_SERIAL;
    std::uint32_t comPort = static_cast<std::uint32_t>(currentPort_);
    std::memcpy(reinterpret_cast<std::uint8_t*>(&source) + 12, &comPort, sizeof comPort);
    source.station = packet[0];

    // The handler's lengths are its own: they are kept within the packet buffer.
    std::uint32_t replyFromCmd;
    // This handler sees the packet from its first byte and a length that includes the 4 leading
    // bytes. The other one gets the part from CMD on, and its answer length is read from
    // replyLength_, which starts as the command's own length.
    if (unsolHandler_) {
        std::uint32_t length = 4 + fromCmd;
        unsolHandler_(reinterpret_cast<DTSA_TYPE*>(&source), packet.data(), &length);
        replyFromCmd = length > 4 ? length - 4 : 0;
    } else {
        replyLength_ = fromCmd;
        sourceHandler_(reinterpret_cast<DTSA_TYPE*>(&source), &packet[4], fromCmd, sourceContext_);
        replyFromCmd = replyLength_;
    }
    // At least the command, status and transaction bytes go out: a handler that sets its length to
    // 4 gives 0 here, which becomes 4.
    replyFromCmd = std::clamp<std::uint32_t>(replyFromCmd, 4, kMaxFromCmd);

    std::unique_ptr<PacketBuffer> reply;
    try {
        reply = MessagePool::AllocBuffer();
    } catch (const std::bad_alloc&) {
        status = DTL_E_NO_BUFFER;
        return DTL_E_FAIL;
    }
    reply->dst = packet[0];
    reply->src = packet[2];
    reply->dstPresent = 1;
    reply->srcPresent = 1;
    reply->count = static_cast<std::uint16_t>(replyFromCmd);
    std::memcpy(reply->fromCmd(), &packet[4], replyFromCmd);
    {
        std::lock_guard lock(lock_);
        // The session may have been closed while the handler ran without the lock.
        if (!pool_)
            return DTL_E_NO_MEM;
        pool_->SetReply(slot, std::move(reply), SlotReplyQueued);
    }
    port_->Watcher().wake();
    status = 0;
    // There is no time limit here: the wait ends with the engine's outcome, a lost port or a
    // cancel by the host. The transmitter must be idle as well, so the call does not return with
    // bytes still going out.
    bool finished = WaitFor([&] {
        SlotState state = pool_->GetState(slot);
        return (state == SlotReplySent || state == SlotFailed) && xmit_->GetState() == XmitBuffer::Idle;
    }, nullptr);
    // A reply that was not acknowledged (the link gave up, as a transaction's command would)
    // or not sent at all is a failure.
    std::lock_guard lock(lock_);
    std::int32_t result = 0;
    if (!finished && portLost_) {
        status = DTL_SESSION_LOST;
        result = DTL_E_FAIL;
    } else if (!finished) {
        status = DTL_E_TIME;
        result = DTL_E_FAIL;
    } else if (pool_->GetState(slot) == SlotFailed) {
        status = pool_->GetError(slot);
        result = DTL_E_FAIL;
    }
    pool_->PurgeMsg(slot, ecb_.xmtPacket);
    return result;
}

}  // namespace kv::df1
