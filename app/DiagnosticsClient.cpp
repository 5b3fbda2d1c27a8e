/*
 * Turns the application's launch, its end and the device updates into audit messages for the
 * diagnostics log. The Log methods build a sentence and pass it to send, which goes from the log
 * manager to a log, its extended interface and one item. LogMessage takes numbered event kinds and
 * holds back repeated starts through startedSent_. The client is shared through
 * GetDiagnosticsClient and deleted by Release, both under clientLock.
 */
#include "app/DiagnosticsClient.h"

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnosticLogApi.h"
#include "platform/com/Apartment.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ComPtr.h"
#include "platform/text/FormatMessage.h"

#include <mutex>
#include <new>
#include <string>

namespace kv::app {

namespace {

using kv::com::Bstr;
using kv::com::ComPtr;

std::mutex clientLock;
DiagnosticsClient* client = nullptr;

constexpr std::string_view kProvider = "Kelvane Application";

// The eight parts of the schema, each but the last followed by a run of `blanks` blanks.
std::string schemaText(size_t blanks)
{
    const std::string_view parts[] = {
        "<Schema",
        "xmlns=\"urn:schemas-microsoft-com:xml-data\"",
        "xmlns:dt=\"urn:schemas-microsoft-com:datatypes\"",
        "xmlns:xt=\"urn:schema- extensions\">",
        "<QVXDiagnosticExtension>",
        "<element name = \"Resource\" content=\"textOnly\" dt:type = \"BSTR\">",
        "</QVXDiagnosticExtension>",
        "</Schema> ",
    };
    std::string text;
    for (size_t i = 0; i < std::size(parts); ++i) {
        text += parts[i];
        if (i + 1 < std::size(parts))
            text.append(blanks, ' ');
    }
    return text;
}

// schemaBlanks changes nothing but the gaps in the schema text: the seven gaps hold 273 blanks
// with the default 39, and 287 with the 41 that a failed update passes.
void send(const std::string& message, size_t schemaBlanks = 39)
{
    // A thread already in another apartment keeps it; only a successful call is balanced.
    const HRESULT initialized = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        // This block ends before CoUninitialize, so that the ComPtrs in it release their objects
        // while the apartment still exists.
        ComPtr<IQVXDiagnosticLogMgr> manager;
        const HRESULT created = CoCreateInstance(CLSID_QVXDiagnosticLogMgr, nullptr, CLSCTX_SERVER,
                                                 kv::com::iidOf<IQVXDiagnosticLogMgr>(), manager.putVoid());
        ComPtr<IQVXDiagnosticLog> log;
        if (SUCCEEDED(created) && manager &&
            SUCCEEDED(manager->CreateQVXDiagnosticLog(Bstr(u"").get(), Bstr::fromUtf8(kProvider).get(), log.put())) &&
            log) {
            // The extended interface takes the schema and also builds the item. The schema goes in
            // first, because it declares the Resource element that the item's parameter fills.
            ComPtr<IQVXDiagnosticLogEx> logEx;
            if (SUCCEEDED(log->QueryInterface(kv::com::iidOf<IQVXDiagnosticLogEx>(), logEx.putVoid())) && logEx &&
                SUCCEEDED(logEx->ExtendItemSchema(Bstr::fromUtf8(schemaText(schemaBlanks)).get()))) {
                ComPtr<IQVXDiagnosticLogItemEx> item;
                kv::com::Variant text(std::string_view{message});
                logEx->BuildItemEx(nullptr, nullptr, QVXDiagSeverity_Audit, QVXDiagAudience_Zentrac, 0, text, nullptr,
                                   nullptr, nullptr, item.put());
                if (item) {
                    item->PutParam(Bstr(u"Resource").get(), kv::com::Variant(u"Kelvane"));
                    logEx->LogThisItem(item.get());
                }
            }
        }
    }
    if (SUCCEEDED(initialized))
        CoUninitialize();
}

std::string updateText(std::string_view format, std::string_view device, std::string_view current,
                       std::string_view next, std::string_view path)
{
    // The list order fixes the numbers a format has to use: %1 device, %2 current revision, %3 new
    // revision, %4 path.
    return kv::text::formatMessage(format, {device, current, next, path});
}

}  // namespace

DiagnosticsClient* GetDiagnosticsClient()
{
    // The lock keeps two first callers from creating a client each. A failed allocation returns
    // null, which callers must expect; the next call tries again.
    std::lock_guard lock(clientLock);
    if (!client)
        client = new (std::nothrow) DiagnosticsClient;
    return client;
}

void DiagnosticsClient::Release()
{
    // Pointers handed out earlier dangle after this, so no thread may still be logging through
    // one. A later GetDiagnosticsClient creates a new client with startedSent_ false.
    std::lock_guard lock(clientLock);
    delete client;
    client = nullptr;
}

void DiagnosticsClient::LogLaunched()
{
    send("Kelvane Application Launched");
}

void DiagnosticsClient::LogEnded()
{
    send("Kelvane Application Ended");
}

void DiagnosticsClient::LogUpdateStarted(std::string_view device, std::string_view currentRevision,
                                         std::string_view newRevision, std::string_view path)
{
    send(updateText("The device %1 is being updated from version %2 to %3 and the path to the device being flashed "
                    "is : %4",
                    device, currentRevision, newRevision, path));
}

void DiagnosticsClient::LogUpdateSucceeded(std::string_view device, std::string_view currentRevision,
                                           std::string_view newRevision, std::string_view path)
{
    send(updateText("The device %1 is SUCCESSFULLY updated from version %2 to %3 and the path to the device being "
                    "flashed is : %4",
                    device, currentRevision, newRevision, path));
}

void DiagnosticsClient::LogUpdateFailed(std::string_view device, std::string_view currentRevision,
                                        std::string_view newRevision, std::string_view path)
{
    send(updateText("The update process of the device %1 from version %2 to %3 FAILED and the path to the device "
                    "being flashed is : %4",
                    device, currentRevision, newRevision, path),
         41);
}

void DiagnosticsClient::LogMessage(std::string_view device, std::string_view currentRevision,
                                   std::string_view newRevision, std::string_view path, int kind)
{
    switch (kind) {
    case 0:
        // The exchange tests and sets in one step, so of two threads reporting a start at once
        // just one sends it. Kinds 0, 0, 1, 0 send started, succeeded, started: the second 0 finds
        // the flag set and the 1 clears it. Direct calls of LogUpdateStarted neither read nor set
        // the flag.
        if (!startedSent_.exchange(true))
            LogUpdateStarted(device, currentRevision, newRevision, path);
        break;
    case 1:
        startedSent_ = false;
        LogUpdateSucceeded(device, currentRevision, newRevision, path);
        break;
    case 2:
        startedSent_ = false;
        LogUpdateFailed(device, currentRevision, newRevision, path);
        break;
    default:
        break;
    }
}

}  // namespace kv::app
