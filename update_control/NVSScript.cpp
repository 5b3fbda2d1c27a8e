/*
 * Loads an update script in two parts and exposes the result as an automation object. Open reads
 * the device part with its identities; the update part follows at once in the multi-threaded
 * build, while the single-threaded build keeps the file held and waits until a getter needs it.
 * Helpers return an optional ScriptError, and Open and ReadUpdates turn it into a callback message
 * plus COM error information through ReportError. ValidateKey then compares a device's key with
 * the loaded identities and remembers the catalog name of the chosen one.
 */
#include "update_control/NVSScript.h"

#include "update_control/ControlMessages.h"
#include "update_control/LocalizedApp.h"
#include "update_control/TextParams.h"

#include "platform/fs/Fs.h"
#include "platform/text/Utf.h"

#include <new>
#include <vector>

namespace kv::control {

namespace {

const std::string kDevice = "Device";

std::u16string utf16(std::string_view text) { return kv::text::utf8ToUtf16(text); }

// The failing HRESULT becomes the message's argument, so the underlying cause stays visible in the
// text.
ScriptError createFailed(ErrorConstants code, std::uint32_t message, HRESULT hr)
{
    return {code, message, {static_cast<std::uint32_t>(hr)}};
}

// Script items are numbered from 1, so indexed("Update", 3) gives "Update3".
std::string indexed(const char* name, int n) { return name + std::to_string(n); }

}  // namespace

HRESULT ScriptObjectFactory::createIdentities(kv::com::ComPtr<Identities>& out) { return kv::com::tryMake(out); }
HRESULT ScriptObjectFactory::createIdentity(kv::com::ComPtr<Identity>& out) { return kv::com::tryMake(out); }
HRESULT ScriptObjectFactory::createElectronicKey(kv::com::ComPtr<ElectronicKey>& out) { return kv::com::tryMake(out); }
HRESULT ScriptObjectFactory::createUpdates(kv::com::ComPtr<Updates>& out) { return kv::com::tryMake(out); }
HRESULT ScriptObjectFactory::createUpdate(kv::com::ComPtr<Update>& out) { return kv::com::tryMake(out); }

NVSScript::NVSScript(const CLSID& errorSource, ControlBuild build, std::shared_ptr<ScriptObjectFactory> factory)
    : errorSource_(errorSource), build_(build), factory_(std::move(factory))
{
}

const kv::com::DispatchTable& NVSScript::dispatchTable()
{
    // Built on the first call and shared by all instances. The numbers must match the DISPIDs
    // noted in the interface declarations, since clients may have bound to them early.
    static const kv::com::DispatchTable table{
        propGet<&NVSScript::get_ScriptFilePathName>(0, u"ScriptFilePathName"),
        propGet<&NVSScript::get_ScriptFilePath>(1, u"ScriptFilePath"),
        propGet<&NVSScript::get_ScriptFileName>(2, u"ScriptFileName"),
        propGet<&NVSScript::get_Description>(3, u"Description"),
        propGet<&NVSScript::get_DriverShortName>(4, u"DriverShortName"),
        propGet<&NVSScript::get_NewRevision>(5, u"NewRevision"),
        propGet<&NVSScript::get_ConnectionType>(6, u"ConnectionType"),
        propGet<&NVSScript::get_Identities>(7, u"Identities"),
        propGet<&NVSScript::get_Updates>(8, u"Updates"),
        propGet<&NVSScript::get_TotalDataFileSize>(9, u"TotalDataFileSize"),
        method<&NVSScript::Validate>(10, u"Validate"),
        propGet<&NVSScript::get_DialogNewRevision>(11, u"DialogNewRevision"),
        propGet<&NVSScript::get_CatalogRevision>(12, u"CatalogRevision"),
        propGet<&NVSScript::get_DisableSubminor>(13, u"DisableSubminor"),
    };
    return table;
}

HRESULT NVSScript::Open(const std::string& path, EventLogCallback callback, std::intptr_t context)
{
    const bool holds = build_ == ControlBuild::singleThreaded;
    if (holds) {
        // The same path again: what was read from the held file stands.
        if (held_.isOpen() && path == path_)
            return S_OK;
        // The old file and both collections go before the new path is tried, so a failed open
        // doesn't leave the previous script's objects behind.
        held_.close();
        identities_.reset();
        updates_.reset();
    }
    // The callback is stored before any file access because ReportError already needs it if the
    // open fails.
    callback_ = callback;
    context_ = context;
    path_ = path;
    updatePartRead_ = false;
    const ScriptFile file(path_);
    if (auto error = holds ? file.holdOpen(held_) : file.testOpen()) {
        // Report first, clear afterwards: ReportError puts path_ into the description. The empty
        // path then marks that no script is open.
        const HRESULT hr = ReportError(*error);
        path_.clear();
        return hr;
    }
    if (auto error = readDevicePart(file))
        return ReportError(*error);
    // In the single-threaded build, errors in the update part surface later, from the first getter
    // that needs it.
    return holds ? S_OK : ReadUpdates();
}

std::optional<ScriptError> NVSScript::readDevicePart(const ScriptFile& file)
{
    description_ = utf16(file.text(kDevice, "Description"));
    std::string newRevision;
    // The UTF-8 text is kept in a local because it also serves as the default for
    // DialogNewRevision below.
    if (auto error = file.requiredText(kDevice, "NewRevision", newRevision))
        return error;
    newRevision_ = utf16(newRevision);
    dialogNewRevision_ = utf16(file.text(kDevice, "DialogNewRevision", newRevision));
    // Any nonzero setting is stored as 1, so 5 in the script reads back as 1.
    disableSubminor_ = file.profileInt(kDevice, "DisableSubminor", 0) != 0 ? 1 : 0;
    std::int32_t count = 0;
    if (auto error = file.count(kDevice, "NumberIdentities", count))
        return error;

    if (const HRESULT hr = factory_->createIdentities(identities_); FAILED(hr))
        return createFailed(kvNVSScriptCreateFailed, IDS_NVSSCRIPT_CREATE_FAILED, hr);
    for (int n = 1; n <= count; ++n)
        if (auto error = readIdentity(file, n))
            return error;

    validateMask_ = static_cast<std::int32_t>(file.profileInt(kDevice, "ValidateMask", kDefaultValidateMask));
    return std::nullopt;
}

std::optional<ScriptError> NVSScript::readIdentity(const ScriptFile& file, int n)
{
    const std::string item = indexed("Identity", n);
    std::string line;
    if (auto error = file.requiredText(kDevice, item, line))
        return error;

    kv::com::ComPtr<Identity> identity;
    kv::com::ComPtr<ElectronicKey> key;
    HRESULT hr = factory_->createIdentity(identity);
    if (SUCCEEDED(hr))
        hr = factory_->createElectronicKey(key);
    if (FAILED(hr))
        return createFailed(kvNVSScriptCreateFailed, IDS_NVSSCRIPT_CREATE_FAILED, hr);
    identity->put_ElectronicKey(key.get());

    // A line that doesn't parse ends the whole load; the identity isn't skipped. It hasn't been
    // added to the collection at this point.
    const auto parsed = parseIdentityLine(line);
    if (!parsed)
        return file.itemInvalid(kDevice, item);
    key->setValue(parsed->key);
    identity->setCatalogName(utf16(parsed->catalogName));

    const std::string maskItem = indexed("IdentityMask", n);
    const std::string maskLine = file.text(kDevice, maskItem);
    // The mask line is optional, and without one the identity keeps the masks it was created with.
    // A line that is present but malformed fails the load.
    if (!maskLine.empty()) {
        const auto masks = parseMaskLine(maskLine);
        if (!masks)
            return file.itemInvalid(kDevice, maskItem);
        identity->SetVendorIDMask((*masks)[0]);
        identity->SetProductTypeMask((*masks)[1]);
        identity->SetProductCodeMask((*masks)[2]);
    }
    // Adding comes last, so the collection holds only identities whose key, name and masks were
    // all read.
    identities_->Add(n, identity.get());
    return std::nullopt;
}

HRESULT NVSScript::ReadUpdates()
{
    // Cleared before the attempt and set only on success, so after a failure the next getter tries
    // the file again.
    updatePartRead_ = false;
    if (auto error = readUpdatePart(ScriptFile(path_)))
        return ReportError(*error);
    updatePartRead_ = true;
    return S_OK;
}

std::optional<ScriptError> NVSScript::readUpdatePart(const ScriptFile& file)
{
    driverShortName_ = utf16(file.text(kDevice, "ProgrammingProtocol", "TK_ZMT"));
    std::string connection;
    if (auto error = file.requiredText(kDevice, "ConnectionType", connection))
        return error;
    // The comparison is exact, case included: "Connected" is rejected as an invalid item.
    if (connection == "CONNECTED")
        connectionType_ = kvConnectionTypeConnected;
    else if (connection == "UNCONNECTED")
        connectionType_ = kvConnectionTypeUnconnected;
    else
        return file.itemInvalid(kDevice, "ConnectionType");
    if (auto error = file.count(kDevice, "NumberUpdates", numberOfUpdates_))
        return error;

    // Collection and total both start afresh, so a second read doesn't append to or double count
    // the first.
    updates_.reset();
    if (const HRESULT hr = factory_->createUpdates(updates_); FAILED(hr))
        return createFailed(kvUpdatesCreateFailed, IDS_UPDATES_CREATE_FAILED, hr);
    totalDataFileSize_ = 0;
    for (int n = 1; n <= numberOfUpdates_; ++n) {
        kv::com::ComPtr<Update> update;
        if (const HRESULT hr = factory_->createUpdate(update); FAILED(hr))
            return createFailed(kvUpdateCreateFailed, IDS_UPDATE_CREATE_FAILED, hr);
        // The update is filled before it is added, so a failed read leaves no half-filled update
        // in the collection.
        if (auto error = readUpdate(file, n, *update))
            return error;
        updates_->Add(n, update.get());
    }
    return std::nullopt;
}

std::optional<ScriptError> NVSScript::readUpdate(const ScriptFile& file, int n, Update& update)
{
    const std::string section = indexed("Update", n);
    // This is a reference into the update object, so the assignments below write straight to it.
    UpdateValues& v = update.values();
    // The field is written only when the number was read without error. The cast keeps the 32-bit
    // pattern: 3000000000 is stored as -1294967296.
    auto required = [&](const char* key, LONG& field) -> std::optional<ScriptError> {
        std::uint32_t value = 0;
        if (auto error = file.number(section, key, false, 0, value))
            return error;
        field = static_cast<LONG>(value);
        return std::nullopt;
    };
    auto optional = [&](const char* key, LONG& field) -> std::optional<ScriptError> {
        std::uint32_t value = 0;
        if (auto error = file.number(section, key, true, 0, value))
            return error;
        field = static_cast<LONG>(value);
        return std::nullopt;
    };
    // Missing or empty instructions fall back to the older key.
    auto instructions = [&](const char* key, const char* olderKey) {
        const std::string text = file.text(section, key);
        return utf16(text.empty() ? file.text(section, olderKey) : text);
    };

    // Keys are read in this order and the first error ends the read, so the order decides which
    // problem the user sees. FileSize has to come before the total and the data file check, which
    // both use it.
    for (const auto& [key, field] : {std::pair<const char*, LONG*>{"NVSInstance", &v.NVSInstance},
                                     {"MajorRevision", &v.MajorRevision},
                                     {"MinorRevision", &v.MinorRevision},
                                     {"MaxTimeoutSeconds", &v.MaximumTimeout},
                                     {"StartingLocation", &v.StartingLocation},
                                     {"FileSize", &v.DataFileSize}})
        if (auto error = required(key, *field))
            return error;
    // Casting back to unsigned undoes the signed storage, so a size stored as -1294967296 adds
    // 3000000000.
    totalDataFileSize_ += static_cast<std::uint32_t>(v.DataFileSize);

    std::string dataFileName;
    if (auto error = file.requiredText(section, "DataFileName", dataFileName))
        return error;
    std::string dataPath;
    const auto dataError = file.checkDataFile(section, dataFileName, static_cast<std::uint32_t>(v.DataFileSize),
                                              dataPath);
    v.DataFilePathName = utf16(dataPath);
    if (dataError)
        return dataError;

    LONG reset = 0;
    if (auto error = required("UpdateReset", reset))
        return error;
    // The range is checked while the value is still a plain number, so only values within the
    // enum's bounds are cast.
    if (reset < kvUpdateResetNone || reset > kvUpdateResetOutOfBox)
        return file.itemInvalid(section, "UpdateReset");
    v.UpdateReset = static_cast<UpdateResetType>(reset);
    LONG autoReset = 0;
    if (auto error = required("AutoResetOnError", autoReset))
        return error;
    if (autoReset < kvAutoResetOnErrorDisabled || autoReset > kvAutoResetOnErrorEnabled)
        return file.itemInvalid(section, "AutoResetOnError");
    v.AutoResetOnError = static_cast<AutoResetOnErrorType>(autoReset);

    if (auto error = optional("FirstTransferDelay", v.FirstTransferDelay))
        return error;
    if (auto error = optional("LastTransferDelay", v.LastTransferDelay))
        return error;
    v.ErrorInstructions = utf16(file.text(section, "ErrorInstructions"));
    v.PreBurnInstructions = instructions("PreBurnInstructions", "PreBurn");
    v.PostBurnInstructions = instructions("PostBurnInstructions", "PostBurn");
    // The last optional read supplies the function's result: empty on success, its error
    // otherwise.
    return optional("StartingChunkNumber", v.StartingChunkNumber);
}

HRESULT NVSScript::ReportError(const ScriptError& error)
{
    std::vector<kv::text::FormatArg> args;
    for (const auto& arg : error.args)
        std::visit([&](const auto& value) { args.emplace_back(value); }, arg);
    // Two texts are made from one error. The detailed one goes to the load callback, if there is
    // one, and the short one below, which names the script path, goes into the COM error
    // information.
    const std::u16string text = formatControlMessage(error.message, std::span<const kv::text::FormatArg>(args));
    if (callback_)
        callback_(context_, kvEventLoadScript, kvEventStatusFailure, kv::text::utf16ToUtf8(text).c_str());

    const HRESULT hr = controlError(error.code);
    const std::u16string description = formatControlMessage(IDS_SCRIPT_OPEN_FAILED_SHORT, {path_});
    return kv::com::reportError(errorSource_, INVSScript::kIid, description, hr,
                                LocalizedApp::instance().helpFilePath(), IDS_SCRIPT_OPEN_FAILED_SHORT);
}

HRESULT NVSScript::ValidateKey(const ElectronicKeyValue& key, DeviceValidateConstants& result)
{
    // The two vectors grow together, so an index into keys also fits candidates. Skipped
    // identities leave no gap: if the second of three has no key, candidates holds the first and
    // third, and a chosen value of 2 means candidates[1], the third identity.
    std::vector<IdentityKey> keys;
    std::vector<IIdentity*> candidates;
    const LONG count = identities_ ? identities_->count() : 0;
    for (LONG i = 1; i <= count; ++i) {
        IIdentity* identity = identities_->at(i);
        kv::com::ComPtr<IDispatch> keyObject;
        IdentityKey entry;
        if (!identity || FAILED(identity->get_ElectronicKey(keyObject.put())) ||
            !readElectronicKey(keyObject.get(), entry.key))
            continue;  // an identity without a key fits no device
        // Masks exist only on the control's own Identity class. An identity from another
        // implementation is compared with the default masks of IdentityKey.
        if (const auto* own = dynamic_cast<const Identity*>(identity)) {
            entry.vendorMask = own->GetVendorIDMask();
            entry.productTypeMask = own->GetProductTypeMask();
            entry.productCodeMask = own->GetProductCodeMask();
        }
        keys.push_back(entry);
        candidates.push_back(identity);
    }
    const ValidationResult r = validateKey(key, keys, validateMask_);
    // chosen counts from 1, and when it isn't positive catalogRevision_ stays as it was.
    if (r.chosen > 0) {
        kv::com::Bstr name;
        if (SUCCEEDED(candidates[static_cast<std::size_t>(r.chosen - 1)]->get_CatalogName(name.out())))
            catalogRevision_ = std::u16string(name.view());
    }
    result = static_cast<DeviceValidateConstants>(r.result);
    return S_OK;
}

// Once the update part has been read, getters cost no file access.
HRESULT NVSScript::ensureUpdatePart() { return updatePartRead_ ? S_OK : ReadUpdates(); }

HRESULT NVSScript::get_ScriptFilePathName(BSTR* pVal) { return copyText(utf16(path_), pVal); }

HRESULT NVSScript::get_ScriptFilePath(BSTR* pVal)
{
    // The temporary UTF-16 string lives to the end of this full expression, so the view stays
    // valid through copyText. Storing the view in a variable first would leave it dangling.
    return copyText(kv::fs::folderPart(std::u16string_view(utf16(path_))), pVal);
}

HRESULT NVSScript::get_ScriptFileName(BSTR* pVal)
{
    return copyText(kv::fs::fileNamePart(std::u16string_view(utf16(path_))), pVal);
}

HRESULT NVSScript::get_Description(BSTR* pVal) { return copyText(description_, pVal); }

HRESULT NVSScript::get_DriverShortName(BSTR* pVal)
{
    // The pointer is checked before the update part is loaded, so a null argument causes no file
    // read and no error callback.
    if (!pVal)
        return E_POINTER;
    if (const HRESULT hr = ensureUpdatePart(); FAILED(hr))
        return hr;
    return copyText(driverShortName_, pVal);
}

HRESULT NVSScript::get_NewRevision(BSTR* pVal) { return copyText(newRevision_, pVal); }

HRESULT NVSScript::get_ConnectionType(INT* pVal)
{
    if (!pVal)
        return E_POINTER;
    if (const HRESULT hr = ensureUpdatePart(); FAILED(hr))
        return hr;
    *pVal = connectionType_;
    return S_OK;
}

HRESULT NVSScript::get_Identities(IDispatch** pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = nullptr;
    // Without a loaded collection the caller gets S_OK and a null pointer, so test the pointer
    // too. Otherwise queryInterface adds a reference that the caller must release.
    return identities_ ? identities_.queryInterface(IID_IDispatch, reinterpret_cast<void**>(pVal)) : S_OK;
}

HRESULT NVSScript::get_Updates(IDispatch** pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = nullptr;
    // The output is already null here, so a failed read doesn't leave the caller with a stale
    // pointer.
    if (const HRESULT hr = ensureUpdatePart(); FAILED(hr))
        return hr;
    return updates_ ? updates_.queryInterface(IID_IDispatch, reinterpret_cast<void**>(pVal)) : S_OK;
}

HRESULT NVSScript::get_TotalDataFileSize(LONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    if (const HRESULT hr = ensureUpdatePart(); FAILED(hr))
        return hr;
    *pVal = static_cast<LONG>(totalDataFileSize_);
    return S_OK;
}

// Hosts pass ElectronicKey objects; anything without both key interfaces is refused.
HRESULT NVSScript::Validate(IDispatch* pIElectronicKey, DeviceValidateConstants* pCompatibility)
{
    if (!pCompatibility)
        return E_POINTER;
    ElectronicKeyValue key;
    // Only a key that was read completely reaches the comparison; otherwise *pCompatibility is
    // left untouched.
    if (!readElectronicKey(pIElectronicKey, key))
        return E_INVALIDARG;
    return ValidateKey(key, *pCompatibility);
}

HRESULT NVSScript::get_DialogNewRevision(BSTR* pVal) { return copyText(dialogNewRevision_, pVal); }

HRESULT NVSScript::get_CatalogRevision(BSTR* pVal) { return copyText(catalogRevision_, pVal); }

HRESULT NVSScript::get_DisableSubminor(LONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = disableSubminor_;
    return S_OK;
}

}  // namespace kv::control
