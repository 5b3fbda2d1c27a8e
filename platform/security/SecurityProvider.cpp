/*
 * Serves policy reads and change notices from the registry, keeping no copy of the values. A
 * caller connects, registers to get an id, and passes that id with a valid header to each read;
 * the ids live in the provider object behind mutex_. Change notices need neither a provider object
 * nor a registration: a process-wide table maps each cookie to an Advice with its own thread.
 */
#include "platform/security/SecurityProvider.h"

#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <thread>

namespace kv::security {

namespace {

using kv::registry::Hive;
using kv::registry::Key;

constexpr std::size_t kMaxPathParts = 8;

// The key of a policy path below the provider's key, or false for a malformed path.
bool keyPath(std::u16string_view path, std::string& out)
{
    out = std::string(kProviderKey);
    std::size_t parts = 0;
    while (!path.empty()) {
        const std::size_t slash = path.find(u'/');
        const std::u16string_view part = path.substr(0, slash);
        // An empty part is refused, and so is a backslash, since it separates keys in a registry
        // name and would let one part reach several levels. A ninth part exceeds the limit of
        // eight.
        if (part.empty() || part.find(u'\\') != std::u16string_view::npos || ++parts > kMaxPathParts)
            return false;
        out += "\\" + kv::text::utf16ToUtf8(part);
        path = slash == std::u16string_view::npos ? std::u16string_view() : path.substr(slash + 1);
    }
    return parts > 0;
}

bool headerValid(const RequestHeader& header)
{
    return header.providerName && kProviderName == header.providerName;
}

// One watcher thread per advised sink.
class Advice {
public:
    // The watcher starts before the call returns, so no change after it is missed.
    Advice(const Key& key, std::shared_ptr<PolicyChangeSink> sink)
        : watcher_(key, false), sink_(std::move(sink)), thread_([this] { run(); })
    {
    }
    ~Advice()
    {
        // Joining waits out the current 50 ms wait and any notification in progress, so the sink
        // is not called afterwards. A thread cannot join itself, so a sink must not withdraw its
        // own advice from OnPolicyChanged.
        stop_ = true;
        thread_.join();
    }

private:
    void run()
    {
        // The timeout bounds how long a stop goes unnoticed; the second test of stop_ drops a
        // change that arrives while the advice is being withdrawn.
        while (!stop_)
            if (watcher_.wait(std::chrono::milliseconds(50)) && !stop_)
                sink_->OnPolicyChanged(u"$AuditPolicies");
    }

    kv::registry::Watcher watcher_;
    std::shared_ptr<PolicyChangeSink> sink_;
    std::atomic<bool> stop_{false};
    // Declared last because members are built in this order and the new thread uses the other
    // three at once.
    std::thread thread_;
};

struct Advices {
    std::mutex mutex;
    std::uint32_t next = 0;
    std::map<std::uint32_t, std::unique_ptr<Advice>> byCookie;
};

Advices& advices()
{
    static Advices a;
    return a;
}

}  // namespace

HRESULT SecurityProvider::Connect(std::shared_ptr<SecurityProvider>& out)
{
    Key key;
    if (Key::open(Hive::LocalMachine, kProviderKey, key) != kv::registry::ERROR_SUCCESS)
        return REGDB_E_CLASSNOTREG;
    out = std::make_shared<SecurityProvider>();
    return S_OK;
}

bool SecurityProvider::registered(const RegistrationId& id)
{
    std::lock_guard lock(mutex_);
    return registrations_.count(id) != 0;
}

HRESULT SecurityProvider::Register(const RequestHeader& header, std::u16string_view name, RegistrationId& id)
{
    if (!headerValid(header) || name.empty())
        return E_INVALIDARG;
    static thread_local std::mt19937_64 random{std::random_device{}()};
    // A value-initialised id is drawn again, so a caller's untouched RegistrationId{} never counts
    // as registered.
    do {
        for (auto& b : id)
            b = static_cast<std::uint8_t>(random());
    } while (id == RegistrationId{});
    std::lock_guard lock(mutex_);
    registrations_.insert(id);
    return S_OK;
}

HRESULT SecurityProvider::Unregister(const RequestHeader& header, const RegistrationId& id)
{
    if (!headerValid(header))
        return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    return registrations_.erase(id) ? S_OK : E_INVALIDARG;
}

HRESULT SecurityProvider::ReadValues(const RequestHeader& header, const RegistrationId& id, std::u16string_view path,
                                     std::vector<PolicyValue>& values)
{
    values.clear();
    std::string keyName;
    if (!headerValid(header) || !keyPath(path, keyName))
        return E_INVALIDARG;
    if (!registered(id))
        return E_ACCESSDENIED;
    Key key;
    if (Key::open(Hive::LocalMachine, keyName, key) != kv::registry::ERROR_SUCCESS)
        return S_OK;
    for (const std::string& name : key.valueNames()) {
        if (values.size() == kMaxValues)
            break;
        std::uint32_t number = 0;
        std::u16string text;
        // The getters act as the type filter: a value that neither accepts is skipped and does not
        // count towards kMaxValues.
        if (key.getDword(name, number) == kv::registry::ERROR_SUCCESS)
            values.push_back({kv::text::utf8ToUtf16(name), kv::com::Variant(number != 0)});
        else if (key.getString(name, text) == kv::registry::ERROR_SUCCESS)
            values.push_back({kv::text::utf8ToUtf16(name), kv::com::Variant(std::u16string_view(text))});
    }
    return S_OK;
}

HRESULT SecurityProvider::AdviseChanges(const GUID&, std::shared_ptr<PolicyChangeSink> sink, std::uint32_t& cookie)
{
    cookie = 0;
    std::string keyName;
    Key key;
    // Creating the key, not just opening it, gives the watcher something to watch before any audit
    // policy is set.
    if (!sink || !keyPath(kAuditPoliciesPath, keyName) ||
        Key::create(Hive::LocalMachine, keyName, key) != kv::registry::ERROR_SUCCESS)
        return E_FAIL;
    auto advice = std::make_unique<Advice>(key, std::move(sink));
    Advices& all = advices();
    std::lock_guard lock(all.mutex);
    cookie = ++all.next;
    all.byCookie.emplace(cookie, std::move(advice));
    return S_OK;
}

HRESULT SecurityProvider::UnadviseChanges(std::uint32_t cookie)
{
    // Declared outside the block so that it is destroyed after the lock is released. Its
    // destructor joins the watcher; with the table's mutex still held, a sink calling
    // AdviseChanges at that moment would block, and the join with it, for good.
    std::unique_ptr<Advice> advice;
    {
        Advices& all = advices();
        std::lock_guard lock(all.mutex);
        auto it = all.byCookie.find(cookie);
        if (it == all.byCookie.end())
            return E_INVALIDARG;
        advice = std::move(it->second);
        all.byCookie.erase(it);
    }
    return S_OK;  // the watcher thread ends as `advice` goes
}

}  // namespace kv::security
