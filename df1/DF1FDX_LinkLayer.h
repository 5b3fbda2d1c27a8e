// The link layer of the DF1 library: per-port settings, the session (message pool, COM
// port with its watcher thread, transmit buffer, link and application timers), the
// engine's channel-table callbacks, and the transaction, receive and reply operations
// behind the DTL functions.
//
// Threads: the engine runs on the port's watcher thread (bytes, link timer, transmit
// bursts); DTL calls queue work in the pool and block on `changed_` until their slot
// moves or their deadline passes. One mutex guards the engine, pool and buffers. Host
// events raised by the engine are queued and delivered on the caller's thread while it
// waits, so the host's callback never runs on a thread of the library.
#pragma once

#include "common/dtl/Dtl.h"
#include "df1/COM_Port_Object.h"
#include "df1/Df1Engine.h"
#include "df1/DriverTimer.h"
#include "df1/MessagePool.h"
#include "df1/XmitBuffer.h"
#include "platform/threads/Event.h"

#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace kv::df1 {

constexpr int kSettingsPorts = 8;

struct PcccRequest {
    int port = 0;
    std::uint8_t station = 0;
    std::uint8_t command = 0;
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    std::uint32_t timeoutMs = 0;
};

class DF1FDX_LinkLayer {
public:
    DF1FDX_LinkLayer();
    ~DF1FDX_LinkLayer() { CloseSession(); }

    // Opens the session for `port` (0 to 7): 0, 37 another port open, 75 bad port, 2 to 10
    // port set-up, 35 engine start (its result in `status`).
    std::int32_t OpenSession(int port, std::int32_t& status);
    void CloseSession();
    bool GetPortSettings(int port, std::uint8_t& baudCode, std::uint32_t& configWord) const;
    // 0, 51, 52, 53, 54, or 75 for a port without settings.
    std::int32_t SetPortSettings(int port, std::uint8_t baudCode, std::uint32_t configWord);

    // One PCCC transaction; the reply buffer must hold 255 bytes. Once the port's device has
    // gone, the transaction waiting then and every later one fail (24) with the session lost
    // (65) as their status: the connection to the device is gone, which is not the port
    // error (2) of a port that cannot be opened.
    std::int32_t Transact(const PcccRequest& request, std::uint8_t* reply, std::uint32_t& replyLength,
                          std::int32_t& status);
    // Hands the first waiting unsolicited command to the handler and sends its reply; 24
    // when the reply could not be delivered (its link status, 18 on a cancel, 65 when the
    // port's device has gone).
    std::int32_t Receive(std::int32_t& status);

    void SetHostCallback(DTL_EVENT_CALLBACK callback) { callback_ = callback; }
    DTL_EVENT_CALLBACK HostCallback() const { return callback_; }
    void ReportEvent(std::uint32_t event, std::uint32_t value);
    void SetUnsolHandler(DTL_UNSOL_HANDLER handler) { unsolHandler_ = handler; }
    void SetSourceHandler(DTL_UNSOL_SOURCE_HANDLER handler, std::uintptr_t context)
    {
        sourceHandler_ = handler;
        sourceContext_ = context;
    }
    bool HasHandler() const { return unsolHandler_ || sourceHandler_; }
    void ForgetHandlers() { SetUnsolHandler(nullptr); SetSourceHandler(nullptr, 0); }
    void SetReplyLength(std::uint32_t length) { replyLength_ = length; }
    int CurrentPort() const { return currentPort_; }
    // The port that station addresses use; kept while a session holds another.
    void SetCurrentPort(int port)
    {
        if (!port_ || !port_->IsOpen())
            currentPort_ = port;
    }

private:
    void OnPortEvents(std::uint32_t events);
    void PumpTransmitter();
    void DeliverHostEvents();
    // Waits until `done` holds (checked under the lock) or `deadline` passes; polls the
    // host with event 135, which may cancel. Returns false on time-out or cancel.
    template <class Done>
    bool WaitFor(Done done, const DriverTimer* deadline);
    std::int32_t RunTransaction(const PcccRequest& request, std::uint32_t timeoutMs, std::uint8_t* reply,
                                std::uint32_t& replyLength, std::int32_t& status, bool& reachedWait);

    static std::intptr_t InitChannelHW(void* self, std::intptr_t settings);
    static std::intptr_t LEDCmd(void* self, std::intptr_t on);
    static std::intptr_t EnableXmtrRqst(void* self, std::intptr_t);
    static std::intptr_t DisableXmtrRqst(void* self, std::intptr_t);
    static std::intptr_t Nothing(void* self, std::intptr_t);
    static std::intptr_t StartLinkTimer(void* self, std::intptr_t ms);
    static std::intptr_t PutXmitByte(void* self, std::intptr_t byte);
    static std::intptr_t AllocRcvBuffer(void* self, std::intptr_t);
    static std::intptr_t ProcessRcvdPkt(void* self, std::intptr_t packet);
    static std::intptr_t GetNextXmitMsg(void* self, std::intptr_t);
    static std::intptr_t ReturnBuffer(void* self, std::intptr_t packet);

    std::array<std::uint8_t, kSettingsPorts> baud_;
    std::array<std::uint32_t, kSettingsPorts> config_;
    int currentPort_ = -1;

    std::mutex lock_;
    kv::threads::Event changed_{kv::threads::Event::Reset::Auto};
    std::unique_ptr<MessagePool> pool_;
    std::unique_ptr<COM_Port_Object> port_;
    std::unique_ptr<XmitBuffer> xmit_;
    DriverTimer linkTimer_{1};
    DriverTimer appTimer_{3};
    ChannelTable table_;
    EngineControlBlock ecb_;
    std::uint8_t startUpResult_ = 1;
    std::deque<std::pair<std::uint32_t, std::uint32_t>> hostEvents_;

    DTL_EVENT_CALLBACK callback_ = nullptr;
    DTL_UNSOL_HANDLER unsolHandler_ = nullptr;
    DTL_UNSOL_SOURCE_HANDLER sourceHandler_ = nullptr;
    std::uintptr_t sourceContext_ = 0;
    std::uint32_t replyLength_ = 0;
    std::uint16_t tns_ = 0;
    bool firstTransaction_ = true;
    bool receiving_ = false;
    bool portLost_ = false;  // the device hung up; cleared when the session closes
};

}  // namespace kv::df1
